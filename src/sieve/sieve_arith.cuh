// The sieve's modular arithmetic on 32-bit primes: remainders from reciprocals,
// products and powers of 2 modulo a prime, the inverse, and the factor
// (q(k) - 1)/k of each number's candidates. Part of the one sieve unit
// (gpusieve.cu), which includes it once.
#pragma once

#include "device/gpu.h"

namespace {

// x mod l for x < 2^31 from a 32-bit reciprocal of l. The ceiling reciprocal
// floor((2^32-1)/l) + 1 lies in (2^32/l, 2^32/l + 1): the quotient estimate is
// exact or 1 too big. The rounded one floor(2^32/l - 1/2) lies in
// (2^32/l - 1.5, 2^32/l - 0.5]: exact or 1 too small.
__device__ __forceinline__ unsigned mod_rcp(unsigned x, unsigned l, unsigned ceiling_rcp) {
  int r = (int)(x - __umulhi(x, ceiling_rcp) * l);
  if (r < 0) r += (int)l;
  return (unsigned)r;
}

// x mod l for x < 2^52 and l < 2^24. x is exact in double and the quotient
// estimate from the rounded 1/l is off by at most 1; one correction step makes
// the result exact.
__device__ __forceinline__ unsigned reduce52(unsigned long long x, unsigned l, double inv_l) {
  // Signed conversions: the values are far below 2^63, and a signed conversion
  // is one instruction where an unsigned one is a branch.
  const long long q = (long long)((double)(long long)x * inv_l);
  long long r = (long long)x - q * (long long)l;
  if (r < 0)
    r += l;
  else if (r >= (long long)l)
    r -= l;
  return (unsigned)r;
}

// a*b mod l for a, b <= l < 2^24.
__device__ __forceinline__ unsigned mulmod(unsigned a, unsigned b, unsigned l, double inv_l) {
  return reduce52((unsigned long long)a * b, l, inv_l);
}

// 2^e mod l.
__device__ __forceinline__ unsigned pow2mod(unsigned e, unsigned l, double inv_l) {
  unsigned r = 1;
  if (e == 0) return r;
  for (int b = 31 - __clz((int)e); b >= 0; --b) {
    r = mulmod(r, r, l, inv_l);
    if ((e >> b) & 1) {
      r <<= 1;
      if (r >= l) r -= l;
    }
  }
  return r;
}

// The inverse of a modulo l (0 < l < 2^31) by the extended Euclidean algorithm,
// or 0 when gcd(a, l) != 1. Also evaluated at compile time, for the class table.
__host__ __device__ constexpr unsigned inverse_mod(unsigned a, unsigned l) {
  int t = 0, new_t = 1;
  unsigned r = l, new_r = a % l;
  while (new_r != 0) {
    const unsigned q = r / new_r;
    const int next_t = t - (int)q * new_t;
    t = new_t;
    new_t = next_t;
    const unsigned next_r = r - q * new_r;
    r = new_r;
    new_r = next_r;
  }
  if (r != 1) return 0;
  return t < 0 ? (unsigned)(t + (int)l) : (unsigned)t;
}

// (q(k) - 1)/k mod l: 2*(2^p - 1) for MM_p, 2^n for k*2^n+1.
template <bool Fermat>
__device__ __forceinline__ unsigned k_multiplier(unsigned e, unsigned l, double inv_l) {
  const unsigned t = pow2mod(e, l, inv_l);
  if (Fermat) return t;
  const unsigned m = t == 0 ? l - 1 : t - 1;  // 2^p - 1
  const unsigned m2 = 2 * m;
  return m2 >= l ? m2 - l : m2;
}

// (pos - S) mod l; a position of l or more ("never") stays.
__device__ __forceinline__ unsigned advanced(unsigned pos, unsigned l, int S) {
  if (pos >= l) return pos;
  const unsigned step = (unsigned)S % l;
  return pos >= step ? pos - step : pos + l - step;
}

}  // namespace
