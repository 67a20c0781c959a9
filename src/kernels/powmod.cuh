// The core of every factoring kernel: r = 2^(2^e) mod q by repeated Barrett squaring.
// The modulus is normalised (shifted so that its top bit is set) only for the reciprocal
// and the quotient estimates; residues and remainders stay in the unshifted domain.
#pragma once

#include "kernels/arith_generic.cuh"
#include "kernels/fdiv.cuh"
#include "kernels/int_types.h"

// Per-candidate constants of the Barrett reduction modulo q (top word of q non-zero):
// s = leading zero bits of q's top word, mu = floor(2^(64W) / (q << s)) - 2^(32W).
template <int W>
struct barrett_t {
  uint_words<W> q;
  uint_words<W> mu;
  unsigned int s;
};

template <int W>
__device__ __forceinline__ barrett_t<W> barrett_setup(const uint_words<W>& q) {
  barrett_t<W> b;
  b.q = q;
  b.s = ___clz(q.d[W - 1]);
  const uint_words<W> qn = wide_shl_bits<W>(q, b.s);
  // floor(2^(64W)/qn) - 2^(32W) = floor((2^(32W) - qn) * 2^(32W) / qn); the quotient fits
  // W words because 2^(32W) - qn < qn (qn is above 2^(32W-1): q is odd and not 1)
  uint_words<2 * W> num = wide_zero<2 * W>();
  const uint_words<W> neg = wide_sub<W>(wide_zero<W>(), qn);
  static_for<W>([&](auto i_) {
    constexpr int i = decltype(i_)::value;
    num.d[W + i] = neg.d[i];
  });
  const float rf = fdiv_rn(1.0f, __uint2float_rn(qn.d[W - 1]));
  b.mu = wide_divmod<W, 2 * W, W>(num, qn, rf).quot;
  return b;
}

// x mod q for x < q^2 (2W words). With X = x*2^s, h = floor(X / 2^(32W)) and
// mu as above, the estimate h + floor(h*mu / 2^(32W)) is 0..2 below floor(x/q); the
// product upper half may lose 1 more, so x - estimate*q < 4q, computed in W+1 words and
// brought below q by at most three subtractions.
template <int W>
__device__ __forceinline__ uint_words<W> barrett_reduce(const uint_words<2 * W>& x, const barrett_t<W>& b) {
  uint_words<W> h;
  static_for<W>([&](auto i_) {
    constexpr int i = decltype(i_)::value;
    h.d[i] = (unsigned int)((((unsigned long long)x.d[W + i] << 32) | x.d[W + i - 1]) >> (32 - b.s));
  });
  const uint_words<W> qe = wide_add<W>(h, wide_mul_hi<W>(h, b.mu));
  uint_words<W + 1> r = wide_mulsub<W + 1>(x, qe, b.q);
  const uint_words<W + 1> qx = wide_resize<W + 1>(b.q);
  static_for<3>([&](auto) {
    if (wide_cmp_ge<W + 1>(r, qx)) r = wide_sub<W + 1>(r, qx);
  });
  return wide_resize<W>(r);
}

// 2^n as a W-word number, for a run-time n < 32W
template <int W>
__device__ __forceinline__ uint_words<W> wide_pow2(unsigned int n) {
  uint_words<W> r;
  static_for<W>([&](auto i_) {
    constexpr int i = decltype(i_)::value;
    r.d[i] = ((n >> 5) == (unsigned int)i) ? 1u << (n & 31u) : 0u;
  });
  return r;
}

// r = 2^(2^e) mod q, fully reduced (0 <= r < q), for odd q >= 3, q < 2^BITS, BITS <= 32*W, e >= 1.
template <int W, int BITS>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod(const uint_words<W>& q, unsigned e) {
  static_assert(W >= 1 && BITS >= 2 && BITS <= 32 * W, "width and bit limit");
  if constexpr (W > 1) {
    // a q with an empty top word is handled at the width it really has
    if (q.d[W - 1] == 0) {
      constexpr int NB = BITS < 32 * (W - 1) ? BITS : 32 * (W - 1);
      return wide_resize<W>(pow2_pow2_mod<W - 1, NB>(wide_resize<W - 1>(q), e));
    }
  }
  const barrett_t<W> b = barrett_setup<W>(q);
  // start at 2^(2^t), the largest such power below q: q has L = 32W - s bits and
  // 2^t <= L - 1, so 2^(2^t) <= 2^(L-1) < q (q is odd, so not a power of two)
  const unsigned int len = 32u * W - b.s;
  const unsigned int t = 31u - ___clz(len - 1u);
  if (e <= t) return wide_pow2<W>(1u << e);
  uint_words<W> a = wide_pow2<W>(1u << t);
  for (unsigned int i = t; i < e; i++) a = barrett_reduce<W>(wide_square<2 * W>(a), b);
  return a;
}
