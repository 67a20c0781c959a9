// Forms the multiplier k and the candidate factor q of one window bit, and
// decides from the residue whether q is a factor. Shared by every factoring
// kernel; the family is a template argument (MM_P = p, or 0 for the Fermat form).
#pragma once

#include "device/gpu.h"
#include "kernels/int_types.h"
#include "mystuff.h"

// Word j of a 96-bit value, 0 outside it. Written as selects so that a runtime
// j never indexes a register array (which would put k in local memory).
__device__ __forceinline__ unsigned int tf_word96(const int96& k, int j) {
  return j == 0 ? k.d[0] : j == 1 ? k.d[1] : j == 2 ? k.d[2] : 0u;
}

// k * 2^s modulo 2^(32W).
template <int W>
__device__ __forceinline__ uint_words<W> tf_shl96(const int96& k, unsigned int s) {
  const int ws = (int)(s >> 5);
  const unsigned int bs = s & 31;
  uint_words<W> r;
  for (int i = 0; i < W; i++) {
    const unsigned int hi = tf_word96(k, i - ws);
    const unsigned int lo = tf_word96(k, i - ws - 1);
    r.d[i] = bs ? (hi << bs) | (lo >> (32 - bs)) : hi;
  }
  return r;
}

// k = k_base + CLASS_MODULUS * i, exact: k_base may use all 64 low bits, so the sum can
// carry into word 2.
__device__ __forceinline__ int96 tf_k_of_bit(const int96& k_base, unsigned long long i) {
  const unsigned long long lo = ((unsigned long long)k_base.d[1] << 32 | k_base.d[0]);
  const unsigned long long sum = lo + (unsigned long long)CLASS_MODULUS * i;
  int96 k;
  k.d[0] = (unsigned int)sum;
  k.d[1] = (unsigned int)(sum >> 32);
  k.d[2] = k_base.d[2] + (sum < lo ? 1u : 0u);
  return k;
}

// q = 2 * k * (2^p - 1) + 1 for MM_p (p = MM_P), q = k * 2^n + 1 for the Fermat
// form (MM_P = 0, n = exponent); modulo 2^(32W).
template <int W, unsigned MM_P>
__device__ __forceinline__ uint_words<W> tf_candidate(const int96& k, unsigned int exponent) {
  uint_words<W> q;
  if (MM_P != 0) {
    // k * 2^(p+1) - k * 2
    const uint_words<W> a = tf_shl96<W>(k, MM_P + 1);
    const uint_words<W> b = tf_shl96<W>(k, 1);
    unsigned int borrow = 0;
    for (int i = 0; i < W; i++) {
      const unsigned long long d = (unsigned long long)a.d[i] - b.d[i] - borrow;
      q.d[i] = (unsigned int)d;
      borrow = (unsigned int)(d >> 32) & 1u;
    }
  } else {
    q = tf_shl96<W>(k, exponent);
  }
  unsigned int carry = 1;
  for (int i = 0; i < W; i++) {
    const unsigned long long s = (unsigned long long)q.d[i] + carry;
    q.d[i] = (unsigned int)s;
    carry = (unsigned int)(s >> 32);
  }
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
