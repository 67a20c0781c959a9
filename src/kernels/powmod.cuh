// The core of every factoring kernel: r = 2^(2^e) mod q by repeated Barrett squaring.
// The modulus is normalised (shifted so that its top bit is set) only for the reciprocal
// and the quotient estimates; residues and remainders stay in the unshifted domain.
#pragma once

#include "kernels/arith_generic.cuh"
#include "kernels/barrett_mu.cuh"
#include "kernels/int_types.h"
#if !defined(VORN_CUDA_BUILD)
#include "cpu/arith_batch.h"
#include "cpu/arith_path.h"
#include "kernels/powmod_limbs64.h"
#endif

// A test build of the arithmetic counts the reductions (slot 0) and how often each final
// subtraction ran (slots 1 to 3), so that a test can show that it reached the rare third
// one; slots 4 to 7 the same for the reductions that leave residues below 4q (the
// subtractions their remainders would need, and those after the last squaring). In every
// other build the counter is nothing at all.
#ifdef VORN_COUNT_BARRETT_CORRECTIONS
extern unsigned long long vorn_barrett_corrections[8];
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

// J > 0 for a q whose low J words are 1, 0, ... (see times_q). The 6-word kernels and the
// 4-word ones from n = 32 form mu's last step by the negation: beside the other form ptxas
// allocates their squaring loops an instruction longer.
template <int W, int J = 0>
__device__ __forceinline__ barrett_t<W> barrett_setup(const uint_words<W>& q) {
  barrett_t<W> b;
  b.q = q;
  b.s = ___clz(q.d[W - 1]);
  constexpr bool kNegateLast = W == 6 || (W == 4 && J == 1);
  b.mu = barrett_mu<W, barrett_fermat_zeros<J>, kNegateLast>(wide_shl_bits<W>(q, b.s));
  return b;
}

// a * q for a Fermat-shaped q = b*2^(32J) + 1 (a candidate k*2^n+1 with n >= 32J, whose
// low J words are 1, 0, ...), low R words: (a*b << 32J) + a, with only the R-J low words
// of a*b formed. The one implementation of this product; the tests name it too.
template <int I, int A>
__device__ __forceinline__ unsigned int word_or_zero(const uint_words<A>& a) {
  if constexpr (I < A)
    return a.d[I];
  else
    return 0u;
}

template <int R, int J, int A, int B>
__device__ __forceinline__ uint_words<R> fermat_times_b(const uint_words<A>& a, const uint_words<B>& b) {
  const uint_words<R - J> p = wide_mul_lo<R - J>(a, b);
  uint_words<R> t;
  static_for<R>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    if constexpr (i < J)
      t.d[i] = word_or_zero<i>(a);
    else
      t.d[i] = chain_add<(i > J), (i < R - 1)>(word_or_zero<i>(a), p.d[i - J]);
  });
  return t;
}

// estimate * q, low R words; for J > 0 q has the Fermat shape above, with b of W-J words.
template <int R, int W, int J>
__device__ __forceinline__ uint_words<R> times_q(const uint_words<W>& qe, const uint_words<W>& q) {
  if constexpr (J == 0) {
    return wide_mul_lo<R>(qe, q);
  } else {
    uint_words<W - J> bq;
    static_for<W - J>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      bq.d[i] = q.d[J + i];
    });
    return fermat_times_b<R, J>(qe, bq);
  }
}

// x - estimate*q, low R words, for x < 2^(64W - s). With X = x*2^s, h = floor(X / 2^(32W)),
// B = 2^(32W), t = (q << s) / B in [1/2, 1) and mu as above, the estimate is h + the upper
// half of h*mu, exact or 1 below (wide_mul_hi). It is never above floor(x/q), and
// x/q - estimate < (X mod B) / (q << s) + h/B + 1 + 2^-28 < 1/t + h/B + 1 + 2^-28: the
// floor of the product loses under 1, and the low halves wide_mul_hi leaves out lose the
// 1 more only when what the floor drops is below 2^-28.
template <int W, int J, int R>
__device__ __forceinline__ uint_words<R> barrett_remainder(const uint_words<2 * W>& x, const barrett_t<W>& b) {
  uint_words<W> h;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    h.d[i] = (unsigned int)((((unsigned long long)x.d[W + i] << 32) | x.d[W + i - 1]) >> (32 - b.s));
  });
  const uint_words<W> qe = wide_add<W>(h, wide_mul_hi<W>(h, b.mu));
  return wide_sub<R>(wide_resize<R>(x), times_q<R, W, J>(qe, b.q));
}

// x mod q for x < q^2 (2W words): h/B < t^2, so x - estimate*q < (1/t + t^2 + 1 + 2^-28)q
// < 4q, computed in W+1 words and brought below q by two subtractions: 2q when it is at least
// 2q (leaving it below 2q), then q when it is at least q. A warp runs every subtraction one of
// its lanes needs, so two fixed ones cost less than up to three in turn.
template <int W>
__device__ __forceinline__ uint_words<W + 1> barrett_twice_q(const barrett_t<W>& b) {
  const uint_words<W + 1> qx = wide_resize<W + 1>(b.q);
  return wide_add<W + 1>(qx, qx);
}

// q2 = barrett_twice_q(b), formed once for all the squarings
template <int W, int J>
__device__ __forceinline__ uint_words<W> barrett_reduce(const uint_words<2 * W>& x, const barrett_t<W>& b,
                                                        const uint_words<W + 1>& q2) {
  uint_words<W + 1> r = barrett_remainder<W, J, W + 1>(x, b);
  const uint_words<W + 1> qx = wide_resize<W + 1>(b.q);
  const bool ge2 = wide_sub_if_ge<W + 1>(r, q2);
  const bool ge1 = wide_sub_if_ge<W + 1>(r, qx);
  // the counts of remainders at least q, 2q and 3q, as if subtracted one q at a time
  VORN_BARRETT_CORRECTION(0);
  if (ge2 || ge1) VORN_BARRETT_CORRECTION(1);
  if (ge2) VORN_BARRETT_CORRECTION(2);
  if (ge2 && ge1) VORN_BARRETT_CORRECTION(3);
  return wide_resize<W>(r);
}

// The same with one q subtracted at a time, each only when the one before was needed.
template <int W, int J>
__device__ __forceinline__ uint_words<W> barrett_reduce_stepwise(const uint_words<2 * W>& x, const barrett_t<W>& b) {
  uint_words<W + 1> r = barrett_remainder<W, J, W + 1>(x, b);
  const uint_words<W + 1> qx = wide_resize<W + 1>(b.q);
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

// Leading zero bits of q from which the squarings need no subtraction at all. With
// q < 2^(32W-4) a residue a < 4q squares to x < 16q^2, so X < 16 (q << s)^2 / 2^s <= t^2 B^2:
// h/B < t^2 as above, and x - estimate*q < (1/t + t^2 + 1 + 2^-28)q <= (3.25 + 2^-28)q < 4q again.
// 4q < 2^(32W-2), so the remainder is exact in W words.
constexpr unsigned int kLazyShift = 4;

// a mod q for a < 4q < 2^(32W), once after the squarings. TWO_STEPS: 2q (which fits) when a
// is at least 2q, then q when what is left is at least q, rather than up to three steps of q.
template <int W, bool TWO_STEPS = false>
__device__ __forceinline__ uint_words<W> barrett_settle(uint_words<W> a, const uint_words<W>& q) {
  if constexpr (TWO_STEPS) {
    const bool ge2 = wide_sub_if_ge<W>(a, wide_add<W>(q, q));
    const bool ge1 = wide_sub_if_ge<W>(a, q);
    // the counts of residues at least q, 2q and 3q
    if (ge2 || ge1) VORN_BARRETT_CORRECTION(5);
    if (ge2) VORN_BARRETT_CORRECTION(6);
    if (ge2 && ge1) VORN_BARRETT_CORRECTION(7);
    return a;
  }
  if (wide_sub_if_ge<W>(a, q)) {
    VORN_BARRETT_CORRECTION(5);
    if (wide_sub_if_ge<W>(a, q)) {
      VORN_BARRETT_CORRECTION(6);
      if (wide_sub_if_ge<W>(a, q)) VORN_BARRETT_CORRECTION(7);
    }
  }
  return a;
}

// A residue below 4q of a squaring for s >= kLazyShift: a number below 4q again,
// congruent to x modulo q, without any subtraction.
template <int W, int J = 0>
__device__ __forceinline__ uint_words<W> barrett_reduce_lazy(const uint_words<2 * W>& x, const barrett_t<W>& b) {
  const uint_words<W> r = barrett_remainder<W, J, W>(x, b);
#ifdef VORN_COUNT_BARRETT_CORRECTIONS
  // the subtractions each remainder would need, so that a test sees it reach 3q
  VORN_BARRETT_CORRECTION(4);
  barrett_settle<W>(r, b.q);
#endif
  return r;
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

// floor(log2(x)) for x >= 1
__host__ __device__ constexpr unsigned int floor_log2(unsigned int x) { return x > 1u ? 1u + floor_log2(x / 2u) : 0u; }

// t of the start 2^(2^t) for a q of L = 32W - s bits: floor(log2(L - 1)). From two words on,
// L - 1 lies in [32(W-1), 32W - 1], which holds no power of two above its lower end (32, 64
// and 128 are the lower ends of W = 2, 3 and 5), so t is the width's alone; FIXED: use that.
template <int W, bool FIXED>
__device__ __forceinline__ unsigned int start_log2(unsigned int s) {
  static_assert(W == 1 || floor_log2(32u * W - 1u) == floor_log2(32u * (W - 1)), "a power of two inside the width");
  if constexpr (W == 1 || !FIXED) {
    return 31u - ___clz(32u * W - 1u - s);
  } else {
    (void)s;
    return floor_log2(32u * (W - 1));
  }
}

// The exponentiation; J > 0 for a q whose low J words are 1, 0, ... (see times_q). The
// code depends on the width only: it is exact for every odd q >= 3 of W words. STEPWISE
// picks the form of the full reduction, TOP (the width of the entry, a kernel's) those of the
// start and the last reduction; all for the machine code only (see pow2_pow2_mod_served).
template <int W, int J, bool STEPWISE, int TOP>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod_impl(const uint_words<W>& q, unsigned e) {
  if constexpr (W > 1) {
    // a q with an empty top word is handled at the width it really has (for J = 0 both
    // arms of the choice are 0, which is not a slip)
    constexpr int kNarrowJ = J < W - 1 ? J : 0;  // NOLINT(bugprone-branch-clone)
    if (q.d[W - 1] == 0)
      return wide_resize<W>(pow2_pow2_mod_impl<W - 1, kNarrowJ, STEPWISE, TOP>(wide_resize<W - 1>(q), e));
  }
  // Kernels of 6 words and more count t, and those of 4 and more settle one q at a time:
  // beside the shorter forms ptxas allocates some of their squaring loops longer.
  constexpr bool kFixedStart = TOP <= 5;
  constexpr bool kTwoSteps = TOP <= 3;
  const barrett_t<W> b = barrett_setup<W, J>(q);
  // start at 2^(2^t), the largest such power below q: q has L = 32W - s bits and
  // 2^t <= L - 1, so 2^(2^t) <= 2^(L-1) < q (q is odd, so not a power of two)
  const unsigned int t = start_log2<W, kFixedStart>(b.s);
  if (e <= t) return wide_pow2<W>(1u << e);
  uint_words<W> a = wide_pow2<W>(1u << t);
  // a q with room above it (nearly every q a kernel tests) keeps its residues below 4q
  // and reduces them fully once; the others are reduced after every squaring
  if (b.s >= kLazyShift) {
    for (unsigned int i = t; i < e; i++) a = barrett_reduce_lazy<W, J>(wide_square<2 * W>(a), b);
    return barrett_settle<W, kTwoSteps>(a, b.q);
  }
  if constexpr (STEPWISE) {
    for (unsigned int i = t; i < e; i++) a = barrett_reduce_stepwise<W, J>(wide_square<2 * W>(a), b);
  } else {
    const uint_words<W + 1> q2 = barrett_twice_q<W>(b);
    for (unsigned int i = t; i < e; i++) a = barrett_reduce<W, J>(wide_square<2 * W>(a), b, q2);
  }
  return a;
}

// The exponentiation as the build serves it. nvcc compiles the word code above; the host
// compiler also has 64-bit limbs and the batched SIMD engines of cpu/, and the choice of
// engine there says which runs. Where every q is below 2^MAX_BITS <= 2^(32W - kLazyShift) the full
// reduction never runs at width W (it still may for a q with an empty top word); there the
// stepwise form stays, as ptxas allocates the lazy loop of such kernels worse beside the
// two-stage one.
template <int W, int J, int MAX_BITS>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod_served(const uint_words<W>& q, unsigned e) {
  constexpr bool kStepwise = MAX_BITS <= 32 * W - (int)kLazyShift;
#if defined(VORN_CUDA_BUILD)
  return pow2_pow2_mod_impl<W, J, kStepwise, W>(q, e);
#else
  const vorn_cpu::arith_path path = vorn_cpu::arith_selected;
  if (path == vorn_cpu::arith_path::limbs64) return limbs64::pow2_pow2_mod_words<W, J>(q, e);
  if (vorn_cpu::arith_batched(path)) {
    uint_words<W> r;
    vorn_cpu::batch_pow2_pow2_mod(vorn_cpu::batch_shape{W, J}, q.d, e, r.d);
    return r;
  }
  return pow2_pow2_mod_impl<W, J, kStepwise, W>(q, e);
#endif
}

// r = 2^(2^e) mod q, fully reduced (0 <= r < q), for odd q >= 3 below 2^MAX_BITS, e >= 1.
template <int W, int MAX_BITS = 32 * W>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod(const uint_words<W>& q, unsigned e) {
  static_assert(W >= 1 && MAX_BITS <= 32 * W, "width");
  return pow2_pow2_mod_served<W, 0, MAX_BITS>(q, e);
}

// The same for a Fermat candidate q = k*2^n + 1 with n >= 32J (J = 1 for the kernels of
// n = 32..63, 2 for 64..95, ... 6 for 192..223; J = 0 is the generic case): the product
// with q becomes a product with q >> 32J, a word shift and an addition.
template <int W, int J, int MAX_BITS = 32 * W>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod_fermat(const uint_words<W>& q, unsigned e) {
  static_assert(W >= 1 && MAX_BITS <= 32 * W, "width");
  static_assert(J >= 0 && J < W, "q needs a word above its low J words");
  return pow2_pow2_mod_served<W, J, MAX_BITS>(q, e);
}
