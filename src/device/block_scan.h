// The running totals of a block's threads, as the factoring kernels list their
// candidates: on entry thread t has written its own count to totals[t]; on return
// totals[t] is totals[0] + ... + totals[t] (modulo the element type) for every t,
// seen by all threads. A GPU adds them in log2(N) rounds of the whole block. On the
// device layer each barrier costs a fiber switch per thread, more than the additions
// of all rounds together: there one thread adds them up in order, between two barriers.
#pragma once

#include "device/gpu.h"

template <unsigned N, typename T>
__device__ __forceinline__ void block_running_totals(T* totals, unsigned int t) {
  __syncthreads();
#if defined(VORN_CUDA_BUILD)
  for (unsigned int d = 1; d < N; d <<= 1) {
    const T v = (T)(totals[t] + (t >= d ? totals[t - d] : 0));
    __syncthreads();
    totals[t] = v;
    __syncthreads();
  }
#else
  if (t == 0) {
    T sum = 0;
    for (unsigned int i = 0; i < N; i++) totals[i] = sum = (T)(sum + totals[i]);
  }
  __syncthreads();
#endif
}
