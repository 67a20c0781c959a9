// The functions of calls.cu, shared with the host test that checks their results.
#pragma once

#ifndef __CUDACC__
#define __host__
#define __device__
#define __noinline__
#endif

__host__ __device__ __noinline__ inline unsigned calls_mix(unsigned a, unsigned b) { return a * 3u + (b >> 1); }

__host__ __device__ __noinline__ inline unsigned long long calls_wide(unsigned a) {
  unsigned long long r = a;
  for (unsigned i = 0; i < 3 + (a & 3); i++) r = r * r + calls_mix(a, i);  // a loop and a nested call
  return r;
}

__host__ __device__ inline unsigned long long calls_reference(unsigned t) {
  return (t & 1) ? calls_wide(t) : calls_mix(t, t);
}
