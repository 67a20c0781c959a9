// CUDA's device intrinsics on the CPU: atomics (across blocks, or within one), bit
// operations, integer min/max and the single-precision operations and
// conversions with an explicit rounding mode. The rounding is done without
// changing the floating-point environment: the default round-to-nearest result
// is corrected by the sign of its exact error.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "device/race_check.h"

#define VORN_INLINE inline __attribute__((always_inline))

// Test builds tell the shared-memory write check which bytes atomics touch.
#if defined(VORN_RACE_CHECK)
#define VORN_ATOMIC_NOTE(p) ::vorn_layer::race_note_atomic(p, sizeof *(p))
#else
#define VORN_ATOMIC_NOTE(p) ((void)0)
#endif

// ---- atomics: relaxed read-modify-write, returning the old value ----

VORN_INLINE unsigned int atomicAdd(unsigned int* p, unsigned int v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_fetch_add(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE int atomicAdd(int* p, int v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_fetch_add(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE unsigned long long atomicAdd(unsigned long long* p, unsigned long long v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_fetch_add(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE unsigned int atomicSub(unsigned int* p, unsigned int v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_fetch_sub(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE int atomicSub(int* p, int v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_fetch_sub(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE unsigned int atomicOr(unsigned int* p, unsigned int v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_fetch_or(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE unsigned int atomicAnd(unsigned int* p, unsigned int v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_fetch_and(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE unsigned int atomicXor(unsigned int* p, unsigned int v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_fetch_xor(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE unsigned int atomicExch(unsigned int* p, unsigned int v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_exchange_n(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE int atomicExch(int* p, int v) {
  VORN_ATOMIC_NOTE(p);
  return __atomic_exchange_n(p, v, __ATOMIC_RELAXED);
}
VORN_INLINE unsigned int atomicCAS(unsigned int* p, unsigned int expected, unsigned int desired) {
  VORN_ATOMIC_NOTE(p);
  __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return expected;
}
VORN_INLINE int atomicCAS(int* p, int expected, int desired) {
  VORN_ATOMIC_NOTE(p);
  __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return expected;
}
// Atomic with respect to the threads of one block only. A block's threads are
// fibers of one worker that switch only at barriers, so no other thread of the
// block can come between the read and the write: a plain update is exact.
VORN_INLINE unsigned int atomicAnd_block(unsigned int* p, unsigned int v) {
  VORN_ATOMIC_NOTE(p);
  const unsigned int old = *p;
  *p = old & v;
  return old;
}
// Wrapping increment: old >= limit ? 0 : old + 1.
VORN_INLINE unsigned int atomicInc(unsigned int* p, unsigned int limit) {
  VORN_ATOMIC_NOTE(p);
  unsigned int old = __atomic_load_n(p, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(p, &old, old >= limit ? 0u : old + 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return old;
}
// Wrapping decrement: (old == 0 || old > limit) ? limit : old - 1.
VORN_INLINE unsigned int atomicDec(unsigned int* p, unsigned int limit) {
  VORN_ATOMIC_NOTE(p);
  unsigned int old = __atomic_load_n(p, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(p, &old, (old == 0 || old > limit) ? limit : old - 1, true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED)) {
  }
  return old;
}
VORN_INLINE unsigned int atomicMin(unsigned int* p, unsigned int v) {
  VORN_ATOMIC_NOTE(p);
  unsigned int old = __atomic_load_n(p, __ATOMIC_RELAXED);
  while (v < old && !__atomic_compare_exchange_n(p, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return old;
}
VORN_INLINE unsigned int atomicMax(unsigned int* p, unsigned int v) {
  VORN_ATOMIC_NOTE(p);
  unsigned int old = __atomic_load_n(p, __ATOMIC_RELAXED);
  while (v > old && !__atomic_compare_exchange_n(p, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return old;
}

VORN_INLINE void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
VORN_INLINE void __threadfence_block() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }
template <class T>
VORN_INLINE T __ldg(const T* p) {
  return *p;
}

// ---- bit operations and integer helpers ----

// Counted in the register: a build for any x86-64 has no popcnt instruction, and the
// compiler's built-in then calls a library routine, for every word of a sieve.
#if defined(__POPCNT__) || !defined(__x86_64__)
VORN_INLINE int __popc(unsigned int x) { return __builtin_popcount(x); }
VORN_INLINE int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
#else
VORN_INLINE int __popc(unsigned int x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0f0f0f0fu;
  return (int)((x * 0x01010101u) >> 24);
}
VORN_INLINE int __popcll(unsigned long long x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return (int)((x * 0x0101010101010101ull) >> 56);
}
#endif
VORN_INLINE int __clz(int x) { return x == 0 ? 32 : __builtin_clz((unsigned int)x); }
VORN_INLINE int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll((unsigned long long)x); }
VORN_INLINE int __ffs(int x) { return __builtin_ffs(x); }
VORN_INLINE int __ffsll(long long x) { return __builtin_ffsll(x); }
VORN_INLINE unsigned int __brev(unsigned int x) {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  return __builtin_bswap32(x);
}
VORN_INLINE unsigned int __umulhi(unsigned int a, unsigned int b) { return (unsigned int)(((uint64_t)a * b) >> 32); }
VORN_INLINE int __mulhi(int a, int b) { return (int)(((int64_t)a * b) >> 32); }
VORN_INLINE unsigned long long __umul64hi(unsigned long long a, unsigned long long b) {
  return (unsigned long long)(((unsigned __int128)a * b) >> 64);
}
VORN_INLINE unsigned int __umul24(unsigned int a, unsigned int b) { return (a & 0xFFFFFFu) * (b & 0xFFFFFFu); }
VORN_INLINE int __mul24(int a, int b) { return (int)((unsigned int)(((int64_t)(a << 8 >> 8) * (b << 8 >> 8)))); }

VORN_INLINE int min(int a, int b) { return a < b ? a : b; }
VORN_INLINE int max(int a, int b) { return a > b ? a : b; }
VORN_INLINE unsigned int min(unsigned int a, unsigned int b) { return a < b ? a : b; }
VORN_INLINE unsigned int max(unsigned int a, unsigned int b) { return a > b ? a : b; }
// Mixed signedness compares as unsigned, as CUDA's overloads do.
VORN_INLINE unsigned int min(int a, unsigned int b) { return min((unsigned int)a, b); }
VORN_INLINE unsigned int min(unsigned int a, int b) { return min(a, (unsigned int)b); }
VORN_INLINE unsigned int max(int a, unsigned int b) { return max((unsigned int)a, b); }
VORN_INLINE unsigned int max(unsigned int a, int b) { return max(a, (unsigned int)b); }
VORN_INLINE long long min(long long a, long long b) { return a < b ? a : b; }
VORN_INLINE long long max(long long a, long long b) { return a > b ? a : b; }
VORN_INLINE unsigned long long min(unsigned long long a, unsigned long long b) { return a < b ? a : b; }
VORN_INLINE unsigned long long max(unsigned long long a, unsigned long long b) { return a > b ? a : b; }
VORN_INLINE float min(float a, float b) { return std::fmin(a, b); }
VORN_INLINE float max(float a, float b) { return std::fmax(a, b); }
VORN_INLINE unsigned int umin(unsigned int a, unsigned int b) { return a < b ? a : b; }
VORN_INLINE unsigned int umax(unsigned int a, unsigned int b) { return a > b ? a : b; }

// ---- single precision with explicit rounding ----

namespace vorn_layer {

enum class rounding { nearest, zero, up, down };

// The directed rounding of an exact value x, given its nearest float r and the
// sign of x - r (exactly computed by the caller).
VORN_INLINE float directed(float r, double err, rounding mode) {
  if (err == 0 || std::isnan(err) || mode == rounding::nearest) return r;
  const bool above = err > 0;  // x lies above r
  switch (mode) {
    case rounding::up: return above ? std::nextafter(r, INFINITY) : r;
    case rounding::down: return above ? r : std::nextafter(r, -INFINITY);
    case rounding::zero:
      if (r == 0) return r;  // an underflow keeps its signed zero
      if (r > 0) return above ? r : std::nextafter(r, 0.0f);
      return above ? std::nextafter(r, 0.0f) : r;
    case rounding::nearest: break;
  }
  return r;
}

VORN_INLINE float add_rounded(float a, float b, rounding mode) {
  const float r = a + b;
  if (!std::isfinite(a) || !std::isfinite(b)) return r;
  if (std::isinf(r)) return directed(r, r > 0 ? -1.0 : 1.0, mode);  // overflow: the exact sum is finite
  // Two-sum: the rounding error of a + b, exactly.
  const float bv = r - a, av = r - bv;
  return directed(r, (double)((a - av) + (b - bv)), mode);
}

VORN_INLINE float mul_rounded(float a, float b, rounding mode) {
  const double p = (double)a * (double)b;  // exact: 48 significant bits, in double range
  const float r = (float)p;
  if (!std::isfinite(p)) return r;
  return directed(r, p - (double)r, mode);
}

VORN_INLINE float div_rounded(float a, float b, rounding mode) {
  const float r = a / b;
  if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0 || std::isnan(r)) return r;
  if (std::isinf(r)) return directed(r, r > 0 ? -1.0 : 1.0, mode);
  // a - r*b is exact in double; its sign times b's sign is the sign of a/b - r.
  const double residual = (double)a - (double)r * (double)b;
  return directed(r, b > 0 ? residual : -residual, mode);
}

VORN_INLINE float sqrt_rounded(float a, rounding mode) {
  const float r = std::sqrt(a);
  if (!(a > 0) || std::isinf(a)) return r;
  return directed(r, (double)a - (double)r * (double)r, mode);
}

VORN_INLINE float from_int64_rounded(int64_t x, rounding mode) {
  const float r = (float)x;
  // r is an integer below 2^64 in magnitude, so the difference is exact in 128 bits.
  const __int128 d = (__int128)x - (__int128)(long double)r;
  return directed(r, d > 0 ? 1.0 : (d < 0 ? -1.0 : 0.0), mode);
}

VORN_INLINE float from_uint64_rounded(uint64_t x, rounding mode) {
  const float r = (float)x;
  const __int128 d = (__int128)x - (__int128)(long double)r;
  return directed(r, d > 0 ? 1.0 : (d < 0 ? -1.0 : 0.0), mode);
}

// float -> integer with saturation, NaN giving 0, as the GPU's conversions do.
VORN_INLINE double to_integral(float x, rounding mode) {
  switch (mode) {
    case rounding::nearest: return std::nearbyint((double)x);  // ties to even
    case rounding::zero: return std::trunc((double)x);
    case rounding::up: return std::ceil((double)x);
    case rounding::down: return std::floor((double)x);
  }
  return x;
}
VORN_INLINE unsigned int to_uint(float x, rounding mode) {
  if (std::isnan(x)) return 0;
  const double v = to_integral(x, mode);
  if (v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return (unsigned int)v;
}
VORN_INLINE int to_int(float x, rounding mode) {
  if (std::isnan(x)) return 0;
  const double v = to_integral(x, mode);
  if (v <= -2147483648.0) return (-2147483647 - 1);
  if (v >= 2147483647.0) return 2147483647;
  return (int)v;
}

}  // namespace vorn_layer

#define VORN_ROUNDED_FAMILY(suffix, mode)                                                                           \
  VORN_INLINE float __fadd_##suffix(float a, float b) { return vorn_layer::add_rounded(a, b, mode); }               \
  VORN_INLINE float __fsub_##suffix(float a, float b) { return vorn_layer::add_rounded(a, -b, mode); }              \
  VORN_INLINE float __fmul_##suffix(float a, float b) { return vorn_layer::mul_rounded(a, b, mode); }               \
  VORN_INLINE float __fdiv_##suffix(float a, float b) { return vorn_layer::div_rounded(a, b, mode); }               \
  VORN_INLINE float __frcp_##suffix(float a) { return vorn_layer::div_rounded(1.0f, a, mode); }                     \
  VORN_INLINE float __fsqrt_##suffix(float a) { return vorn_layer::sqrt_rounded(a, mode); }                         \
  VORN_INLINE float __int2float_##suffix(int x) { return vorn_layer::from_int64_rounded(x, mode); }                 \
  VORN_INLINE float __uint2float_##suffix(unsigned int x) { return vorn_layer::from_uint64_rounded(x, mode); }      \
  VORN_INLINE float __ll2float_##suffix(long long x) { return vorn_layer::from_int64_rounded(x, mode); }            \
  VORN_INLINE float __ull2float_##suffix(unsigned long long x) { return vorn_layer::from_uint64_rounded(x, mode); } \
  VORN_INLINE unsigned int __float2uint_##suffix(float x) { return vorn_layer::to_uint(x, mode); }                  \
  VORN_INLINE int __float2int_##suffix(float x) { return vorn_layer::to_int(x, mode); }

VORN_ROUNDED_FAMILY(rn, vorn_layer::rounding::nearest)
VORN_ROUNDED_FAMILY(rz, vorn_layer::rounding::zero)
VORN_ROUNDED_FAMILY(ru, vorn_layer::rounding::up)
VORN_ROUNDED_FAMILY(rd, vorn_layer::rounding::down)
#undef VORN_ROUNDED_FAMILY

VORN_INLINE float __fmaf_rn(float a, float b, float c) { return std::fma(a, b, c); }
VORN_INLINE float __fdividef(float a, float b) { return a / b; }
// the hardware's reciprocal is within 1 ulp; the rounded quotient is one of its results
VORN_INLINE float __frcp_approx(float a) { return 1.0f / a; }
VORN_INLINE float __saturatef(float x) { return std::isnan(x) ? 0.0f : (x < 0 ? 0.0f : (x > 1 ? 1.0f : x)); }
VORN_INLINE int __float_as_int(float x) {
  int i;
  std::memcpy(&i, &x, 4);
  return i;
}
VORN_INLINE unsigned int __float_as_uint(float x) {
  unsigned int i;
  std::memcpy(&i, &x, 4);
  return i;
}
VORN_INLINE float __int_as_float(int i) {
  float x;
  std::memcpy(&x, &i, 4);
  return x;
}
VORN_INLINE float __uint_as_float(unsigned int i) {
  float x;
  std::memcpy(&x, &i, 4);
  return x;
}

#undef VORN_INLINE
