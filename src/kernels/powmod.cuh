// The core of every factoring kernel: r = 2^(2^e) mod q by repeated Barrett squaring.
// The modulus is normalised (shifted so that its top bit is set) only for the reciprocal
// and the quotient estimates; residues and remainders stay in the unshifted domain.
#pragma once

#include "kernels/arith_generic.cuh"
#include "kernels/barrett_mu.cuh"
#include "kernels/int_types.h"
#if !defined(VORN_CUDA_BUILD)
#include "device/arith_batch.h"
#include "device/arith_path.h"
#include "kernels/powmod_limbs64.h"
#endif

// A test build of the arithmetic counts the reductions (slot 0) and how often each final
// subtraction ran (slots 1 to 3), so that a test can show that it reached the rare third
// one; in every other build the counter is nothing at all.
#ifdef VORN_COUNT_BARRETT_CORRECTIONS
extern unsigned long long vorn_barrett_corrections[4];
#define VORN_BARRETT_CORRECTION(n) (++vorn_barrett_corrections[n])
#else
#define VORN_BARRETT_CORRECTION(n) ((void)0)
#endif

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
  b.mu = barrett_mu<W>(wide_shl_bits<W>(q, b.s));
  return b;
}

// a * q for a Fermat-shaped q = b*2^(32J) + 1 (a candidate k*2^n+1 with n >= 32J, whose
// low J words are 1, 0, ...), low R words: (a*b << 32J) + a, with only the R-J low words
// of a*b formed. The one implementation of this product; arith_shapes.cuh names it too.
template <int I, int A>
__device__ __forceinline__ unsigned int word_or_zero(const uint_words<A>& a) {
  if constexpr (I < A) return a.d[I];
  else return 0u;
}

template <int R, int J, int A, int B>
__device__ __forceinline__ uint_words<R> fermat_times_b(const uint_words<A>& a, const uint_words<B>& b) {
  const uint_words<R - J> p = wide_mul_lo<R - J>(a, b);
  uint_words<R> t;
  static_for<R>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    if constexpr (i < J) t.d[i] = word_or_zero<i>(a);
    else t.d[i] = chain_add<(i > J), (i < R - 1)>(word_or_zero<i>(a), p.d[i - J]);
  });
  return t;
}

// estimate * q, low W+1 words; for J > 0 q has the Fermat shape above, with b of W-J words.
template <int W, int J>
__device__ __forceinline__ uint_words<W + 1> times_q(const uint_words<W>& qe, const uint_words<W>& q) {
  if constexpr (J == 0) {
    return wide_mul_lo<W + 1>(qe, q);
  } else {
    uint_words<W - J> bq;
    static_for<W - J>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      bq.d[i] = q.d[J + i];
    });
    return fermat_times_b<W + 1, J>(qe, bq);
  }
}

// x mod q for x < q^2 (2W words). With X = x*2^s, h = floor(X / 2^(32W)) and
// mu as above, the estimate h + floor(h*mu / 2^(32W)) is 0..2 below floor(x/q); the
// product upper half may lose 1 more, so x - estimate*q < 4q, computed in W+1 words and
// brought below q by at most three subtractions.
template <int W, int J = 0>
__device__ __forceinline__ uint_words<W> barrett_reduce(const uint_words<2 * W>& x, const barrett_t<W>& b) {
  uint_words<W> h;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    h.d[i] = (unsigned int)((((unsigned long long)x.d[W + i] << 32) | x.d[W + i - 1]) >> (32 - b.s));
  });
  const uint_words<W> qe = wide_add<W>(h, wide_mul_hi<W>(h, b.mu));
  uint_words<W + 1> r = wide_sub<W + 1>(wide_resize<W + 1>(x), times_q<W, J>(qe, b.q));
  const uint_words<W + 1> qx = wide_resize<W + 1>(b.q);
  // each further subtraction only when the one before was needed
  VORN_BARRETT_CORRECTION(0);
  if (wide_sub_if_ge<W + 1>(r, qx)) {
    VORN_BARRETT_CORRECTION(1);
    if (wide_sub_if_ge<W + 1>(r, qx)) {
      VORN_BARRETT_CORRECTION(2);
      if (wide_sub_if_ge<W + 1>(r, qx)) VORN_BARRETT_CORRECTION(3);
    }
  }
  return wide_resize<W>(r);
}

// 2^n as a W-word number, for a run-time n < 32W
template <int W>
__device__ __forceinline__ uint_words<W> wide_pow2(unsigned int n) {
  uint_words<W> r;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    r.d[i] = ((n >> 5) == (unsigned int)i) ? 1u << (n & 31u) : 0u;
  });
  return r;
}

// The exponentiation; J > 0 for a q whose low J words are 1, 0, ... (see times_q). The
// code depends on the width only: it is exact for every odd q >= 3 of W words.
template <int W, int J>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod_impl(const uint_words<W>& q, unsigned e) {
  if constexpr (W > 1) {
    // a q with an empty top word is handled at the width it really has (for J = 0 both
    // arms of the choice are 0, which is not a slip)
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if (q.d[W - 1] == 0) return wide_resize<W>(pow2_pow2_mod_impl<W - 1, (J < W - 1 ? J : 0)>(wide_resize<W - 1>(q), e));
  }
  const barrett_t<W> b = barrett_setup<W>(q);
  // start at 2^(2^t), the largest such power below q: q has L = 32W - s bits and
  // 2^t <= L - 1, so 2^(2^t) <= 2^(L-1) < q (q is odd, so not a power of two)
  const unsigned int len = 32u * W - b.s;
  const unsigned int t = 31u - ___clz(len - 1u);
  if (e <= t) return wide_pow2<W>(1u << e);
  uint_words<W> a = wide_pow2<W>(1u << t);
  for (unsigned int i = t; i < e; i++) a = barrett_reduce<W, J>(wide_square<2 * W>(a), b);
  return a;
}

// The exponentiation as the build serves it. nvcc compiles the word code above; the host
// compiler also has 64-bit limbs and the layer's batched SIMD engines, and the device
// layer says which runs.
template <int W, int J>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod_served(const uint_words<W>& q, unsigned e) {
#if defined(VORN_CUDA_BUILD)
  return pow2_pow2_mod_impl<W, J>(q, e);
#else
  const vorn_layer::arith_path path = vorn_layer::arith_selected;
  if (path == vorn_layer::arith_path::limbs64) return limbs64::pow2_pow2_mod_words<W, J>(q, e);
  if (vorn_layer::arith_batched(path)) {
    uint_words<W> r;
    vorn_layer::batch_pow2_pow2_mod(vorn_layer::batch_shape{W, J}, q.d, e, r.d);
    return r;
  }
  return pow2_pow2_mod_impl<W, J>(q, e);
#endif
}

// r = 2^(2^e) mod q, fully reduced (0 <= r < q), for odd q >= 3 of W words, e >= 1.
template <int W>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod(const uint_words<W>& q, unsigned e) {
  static_assert(W >= 1, "width");
  return pow2_pow2_mod_served<W, 0>(q, e);
}

// The same for a Fermat candidate q = k*2^n + 1 with n >= 32J (J = 1 for the kernels of
// n = 32..63, 2 for 64..95, ... 6 for 192..223; J = 0 is the generic case): the product
// with q becomes a product with q >> 32J, a word shift and an addition.
template <int W, int J>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod_fermat(const uint_words<W>& q, unsigned e) {
  static_assert(W >= 1, "width");
  static_assert(J >= 0 && J < W, "q needs a word above its low J words");
  return pow2_pow2_mod_served<W, J>(q, e);
}
