// Correctly rounded single-precision division (round to nearest even, subnormal inputs
// and results kept, never flushed), done in integer arithmetic so that it gives the same
// bits on every GPU architecture and on the host whatever the floating-point mode.
#pragma once

#include <cstring>

#include "device/gpu.h"

__device__ __forceinline__ unsigned int fdiv_float_bits(float f) {
  unsigned int u;
  memcpy(&u, &f, sizeof u);
  return u;
}

__device__ __forceinline__ float fdiv_bits_float(unsigned int u) {
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

// a / b rounded to nearest even, IEEE 754 semantics for zeros, infinities and NaNs.
__device__ __forceinline__ float fdiv_rn(float a, float b) {
  const unsigned int ua = fdiv_float_bits(a), ub = fdiv_float_bits(b);
  const unsigned int sign = (ua ^ ub) & 0x80000000u;
  int ea = (int)((ua >> 23) & 0xFFu), eb = (int)((ub >> 23) & 0xFFu);
  unsigned int ma = ua & 0x7FFFFFu, mb = ub & 0x7FFFFFu;

  if (ea == 0xFF && ma) return fdiv_bits_float(ua | 0x400000u);  // NaN in: quiet NaN out
  if (eb == 0xFF && mb) return fdiv_bits_float(ub | 0x400000u);
  const bool a_zero = ea == 0 && ma == 0, b_zero = eb == 0 && mb == 0;
  if (ea == 0xFF) return fdiv_bits_float(eb == 0xFF ? 0x7FC00000u : sign | 0x7F800000u);
  if (eb == 0xFF) return fdiv_bits_float(sign);
  if (b_zero) return fdiv_bits_float(a_zero ? 0x7FC00000u : sign | 0x7F800000u);
  if (a_zero) return fdiv_bits_float(sign);

  // significands in [2^23, 2^24), subnormals normalised with a lowered exponent
  if (ea == 0) {
    const int sh = (int)___clz(ma) - 8;
    ma <<= sh;
    ea = 1 - sh;
  } else {
    ma |= 0x800000u;
  }
  if (eb == 0) {
    const int sh = (int)___clz(mb) - 8;
    mb <<= sh;
    eb = 1 - sh;
  } else {
    mb |= 0x800000u;
  }
  int e = ea - eb + 127;  // biased exponent of the quotient when ma/mb lies in [1, 2)
  if (ma < mb) {
    ma <<= 1;
    e -= 1;
  }
  // 26 quotient bits (1 integer, 25 fraction) by restoring division; rem stays below 2^25
  unsigned int quo = 0, rem = ma;
  for (int i = 0; i < 26; i++) {
    quo <<= 1;
    if (rem >= mb) {
      rem -= mb;
      quo |= 1u;
    }
    rem <<= 1;
  }
  const bool sticky = rem != 0;

  if (e >= 1) {  // normal result: keep 24 bits, round on the two bits below and the sticky bit
    unsigned int mant = quo >> 2;
    const bool guard = (quo >> 1) & 1u;
    const bool rest = (quo & 1u) || sticky;
    if (guard && (rest || (mant & 1u))) mant++;
    if (mant == 0x1000000u) {
      mant >>= 1;
      e++;
    }
    if (e >= 0xFF) return fdiv_bits_float(sign | 0x7F800000u);
    return fdiv_bits_float(sign | ((unsigned int)e << 23) | (mant & 0x7FFFFFu));
  }
  // subnormal result: shift right by 3 - e bits in all; the rounding may carry into the
  // smallest normal number, which the plain OR below represents correctly
  const int sh = (3 - e > 27) ? 27 : 3 - e;
  unsigned int mant = quo >> sh;
  const bool guard = (quo >> (sh - 1)) & 1u;
  const bool rest = (quo & ((1u << (sh - 1)) - 1u)) != 0 || sticky;
  if (guard && (rest || (mant & 1u))) mant++;
  return fdiv_bits_float(sign | mant);
}
