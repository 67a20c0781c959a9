// The running totals of a block's threads, as the factoring kernels list their
// candidates: on entry thread t has written its own count to totals[t]; on return
// totals[t] is totals[0] + ... + totals[t] (modulo the element type) for every t,
// seen by all threads. A GPU adds them in log2(N) rounds of the whole block. On the
// device layer each barrier costs a fiber switch per thread, more than the additions
// of all rounds together: there they are added up in order once all threads have
// reached one barrier.
#pragma once

#include "device/gpu.h"

template <unsigned N, typename T>
__device__ __forceinline__ void block_running_totals(T* totals, unsigned int t) {
#if defined(VORN_CUDA_BUILD)
  __syncthreads();
  for (unsigned int d = 1; d < N; d <<= 1) {
    const T v = (T)(totals[t] + (t >= d ? totals[t - d] : 0));
    __syncthreads();
    totals[t] = v;
    __syncthreads();
  }
#else
  (void)t;
  ::vorn_layer::barrier_then(
      [](void* p) {
        T* all = static_cast<T*>(p);
        T sum = 0;
        for (unsigned int i = 0; i < N; i++) all[i] = sum = (T)(sum + all[i]);
      },
      totals);
#endif
}
