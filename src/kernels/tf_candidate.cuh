// Forms the multiplier k and the candidate factor q of one window bit, and
// decides from the residue whether q is a factor. Shared by every factoring
// kernel; the family is a template argument (MM_P = p, or 0 for the Fermat form).
#pragma once

#include "device/gpu.h"
#include "kernels/arith_generic.cuh"
#include "kernels/classes.h"
#include "kernels/int_types.h"

// Word J of a 96-bit value, 0 outside it.
template <int J>
__device__ __forceinline__ unsigned int tf_word96(const int96& k) {
  if constexpr (J >= 0 && J < 3)
    return k.d[J];
  else
    return 0u;
}

// k * 2^(32J + b) modulo 2^(32W), for a run-time 0 <= b <= 31: the words of k go to J, J+1, ...
// (fixed registers), the bits by funnel shifts.
template <int W, int J>
__device__ __forceinline__ uint_words<W> tf_shl96(const int96& k, unsigned int b) {
  uint_words<W> r;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    const unsigned long long pair = (unsigned long long)tf_word96<i - J>(k) << 32 | tf_word96<i - J - 1>(k);
    r.d[i] = (unsigned int)(pair >> (32 - b));
  });
  return r;
}

// k = k_base + CLASS_MODULUS * i, exact: k_base may use all 64 low bits, so the sum can
// carry into word 2. CHAIN: by one chain of three additions (the MM kernels; beside it ptxas
// allocates some Fermat kernels' squaring loops longer), else the carry by a comparison.
template <bool CHAIN>
__device__ __forceinline__ int96 tf_k_of_bit(const int96& k_base, unsigned long long i) {
  const unsigned long long step = (unsigned long long)CLASS_MODULUS * i;
  if constexpr (CHAIN) {
    return wide_add<3>(k_base, uint_words<3>{{(unsigned int)step, (unsigned int)(step >> 32), 0u}});
  } else {
    const unsigned long long lo = ((unsigned long long)k_base.d[1] << 32 | k_base.d[0]);
    const unsigned long long sum = lo + step;
    int96 k;
    k.d[0] = (unsigned int)sum;
    k.d[1] = (unsigned int)(sum >> 32);
    k.d[2] = k_base.d[2] + (sum < lo ? 1u : 0u);
    return k;
  }
}

// q = 2 * k * (2^p - 1) + 1 for MM_p (p = MM_P), q = k * 2^n + 1 for the Fermat
// form (MM_P = 0, n = exponent, of a kernel's range N_MIN .. N_MIN + 31 with N_MIN a
// multiple of 32); modulo 2^(32W).
template <int W, unsigned MM_P, unsigned N_MIN>
__device__ __forceinline__ uint_words<W> tf_candidate(const int96& k, unsigned int exponent) {
  static_assert(MM_P != 0 || N_MIN % 32 == 0, "the word shift of the Fermat form is fixed per kernel");
  uint_words<W> q;
  if constexpr (MM_P != 0) {
    // k * 2^(p+1) - k * 2, even
    q = wide_sub<W>(tf_shl96<W, (MM_P + 1) / 32>(k, (MM_P + 1) % 32), tf_shl96<W, 0>(k, 1));
  } else {
    q = tf_shl96<W, N_MIN / 32>(k, exponent - N_MIN);
    // n = 0 is the only odd k * 2^n
    if constexpr (N_MIN == 0) {
      if (exponent == 0) return wide_add<W>(q, wide_resize<W>(uint_words<1>{{1u}}));
    }
  }
  q.d[0] |= 1u;
  return q;
}
// MM_p: q divides MM_p exactly when 2^(2^p) = 2 (mod q). Fermat form: r = q - 1
// (q divides F_(n-2)) or r = 1 (q divides a smaller Fermat number).
template <int W, unsigned MM_P>
__device__ __forceinline__ bool tf_is_reported(const uint_words<W>& q, const uint_words<W>& r) {
  unsigned int high = 0;
  for (int i = 1; i < W; i++) high |= r.d[i];
  if (MM_P != 0) return high == 0 && r.d[0] == 2;
  if (high == 0 && r.d[0] == 1) return true;
  // q is odd, so q - 1 only changes word 0.
  unsigned int diff = r.d[0] ^ (q.d[0] - 1);
  for (int i = 1; i < W; i++) diff |= r.d[i] ^ q.d[i];
  return diff == 0;
}
