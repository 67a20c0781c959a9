// Width-generic device arithmetic on uint_words<W>: one template per operation, fully
// unrolled at compile time and written with the 32-bit carry-chain primitives, so that
// numbers stay in registers. The tests name them per width (tests/kernels/arith_named.cuh).
#pragma once

#include <utility>

#include "device/gpu.h"
#include "kernels/int_types.h"

// Compile-time loop: f(std::integral_constant<int, I>) for I = 0 .. N-1, in order. Used
// instead of an unroll pragma, which the two compilers spell differently; every index is
// a constant, so no register array is ever indexed at run time.
template <class F, int... I>
__device__ __forceinline__ void static_for_seq(F&& f, std::integer_sequence<int, I...>) {
  (f(std::integral_constant<int, I>{}), ...);
}
template <int N, class F>
__device__ __forceinline__ void static_for(F&& f) {
  static_for_seq(f, std::make_integer_sequence<int, N>{});
}

// One link of a carry chain, chosen by whether it takes the flag in (CI) and sets it (CO).
template <bool CI, bool CO>
__device__ __forceinline__ unsigned int chain_add(unsigned int a, unsigned int b) {
  if constexpr (!CI && !CO)
    return a + b;
  else if constexpr (!CI)
    return __add_cc(a, b);
  else if constexpr (!CO)
    return __addc(a, b);
  else
    return __addc_cc(a, b);
}
template <bool CI, bool CO>
__device__ __forceinline__ unsigned int chain_sub(unsigned int a, unsigned int b) {
  if constexpr (!CI && !CO)
    return a - b;
  else if constexpr (!CI)
    return __sub_cc(a, b);
  else if constexpr (!CO)
    return __subc(a, b);
  else
    return __subc_cc(a, b);
}
// c + low 32 bits of a*b
template <bool CI, bool CO>
__device__ __forceinline__ unsigned int chain_madlo(unsigned int a, unsigned int b, unsigned int c) {
  if constexpr (!CI && !CO)
    return __umad32(a, b, c);
  else if constexpr (!CI)
    return __umad32_cc(a, b, c);
  else if constexpr (!CO)
    return __umad32c(a, b, c);
  else
    return __umad32c_cc(a, b, c);
}
// c + high 32 bits of a*b
template <bool CI, bool CO>
__device__ __forceinline__ unsigned int chain_madhi(unsigned int a, unsigned int b, unsigned int c) {
  if constexpr (!CI && !CO)
    return __umad32hi(a, b, c);
  else if constexpr (!CI)
    return __umad32hi_cc(a, b, c);
  else if constexpr (!CO)
    return __umad32hic(a, b, c);
  else
    return __umad32hic_cc(a, b, c);
}

template <int W>
__device__ __forceinline__ uint_words<W> wide_zero() {
  uint_words<W> r;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    r.d[i] = 0;
  });
  return r;
}

// The low R words of a (zero-extended when R > W).
template <int R, int W>
__device__ __forceinline__ uint_words<R> wide_resize(const uint_words<W>& a) {
  uint_words<R> r;
  static_for<R>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    if constexpr (i < W)
      r.d[i] = a.d[i];
    else
      r.d[i] = 0;
  });
  return r;
}

// a >= b
template <int W>
__device__ __forceinline__ bool wide_cmp_ge(const uint_words<W>& a, const uint_words<W>& b) {
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    chain_sub<(i > 0), true>(a.d[i], b.d[i]);
  });
  return __subc(0, 0) == 0;  // 0 - 0 - borrow: zero exactly when no borrow
}

// a - b, low W words
template <int W>
__device__ __forceinline__ uint_words<W> wide_sub(const uint_words<W>& a, const uint_words<W>& b) {
  uint_words<W> r;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    r.d[i] = chain_sub<(i > 0), (i < W - 1)>(a.d[i], b.d[i]);
  });
  return r;
}

// a = a - b when a >= b (one subtraction chain, its borrow deciding); returns a >= b
template <int W>
__device__ __forceinline__ bool wide_sub_if_ge(uint_words<W>& a, const uint_words<W>& b) {
  uint_words<W> d;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    d.d[i] = chain_sub<(i > 0), true>(a.d[i], b.d[i]);
  });
  const bool ge = __subc(0, 0) == 0;
  if (ge) a = d;
  return ge;
}

// a + b, low W words
template <int W>
__device__ __forceinline__ uint_words<W> wide_add(const uint_words<W>& a, const uint_words<W>& b) {
  uint_words<W> r;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    r.d[i] = chain_add<(i > 0), (i < W - 1)>(a.d[i], b.d[i]);
  });
  return r;
}

// a << n, low W words, for a run-time 0 <= n <= 31 (funnel shifts)
template <int W>
__device__ __forceinline__ uint_words<W> wide_shl_bits(const uint_words<W>& a, unsigned int n) {
  uint_words<W> r;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    if constexpr (i == 0)
      r.d[0] = a.d[0] << n;
    else
      r.d[i] = (unsigned int)((((unsigned long long)a.d[i] << 32) | a.d[i - 1]) >> (32 - n));
  });
  return r;
}

// a >> n for a run-time 0 <= n <= 31
template <int W>
__device__ __forceinline__ uint_words<W> wide_shr_bits(const uint_words<W>& a, unsigned int n) {
  uint_words<W> r;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    if constexpr (i == W - 1)
      r.d[i] = a.d[i] >> n;
    else
      r.d[i] = (unsigned int)((((unsigned long long)a.d[i + 1] << 32) | a.d[i]) >> n);
  });
  return r;
}

// The products a*b are summed column by column (product scanning): the products of one
// column go into a three-word accumulator (lo, mid, hi), each as a wide multiply-add into the
// pair (lo, mid) that starts its own carry chain, its carry out caught in hi by an addition.
// A multiply-add that takes a carry in runs at half the rate of the multiply pipe; these run
// at full rate, and the additions go to another pipe. Keep says which words of the
// accumulator the caller needs: 3 all, 2 lo and mid (mid modulo 2^32), 1 lo only.
template <int Keep>
__device__ __forceinline__ void column_mad(unsigned int& lo, unsigned int& mid, unsigned int& hi, unsigned int x,
                                           unsigned int y) {
  if constexpr (Keep == 1) {
    lo = chain_madlo<false, false>(x, y, lo);
  } else if constexpr (Keep == 2) {
    lo = chain_madlo<false, true>(x, y, lo);
    mid = chain_madhi<true, false>(x, y, mid);
  } else {
    lo = chain_madlo<false, true>(x, y, lo);
    mid = chain_madhi<true, true>(x, y, mid);
    hi = chain_add<true, false>(hi, 0u);
  }
}

// (lo, mid, hi) += the products a_j*b_i of column K (i + j = K, i < M, j < N). A column's
// products (below 2^64 each, at most 16 of them) and the carry of the columns below stay
// far below 2^96: three words hold them. Bit j of ZA (bit i of ZB) says that word j of a
// (word i of b) is zero where the caller's numbers come from: its products are left out,
// as the multiplies are opaque to the compiler, which cannot drop them itself.
template <int K, int Keep, unsigned ZA = 0, unsigned ZB = 0, int N, int M>
__device__ __forceinline__ void column_sum(unsigned int& lo, unsigned int& mid, unsigned int& hi,
                                           const uint_words<N>& a, const uint_words<M>& b) {
  static_for<M>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    constexpr int j = K - i;
    if constexpr (j >= 0 && j < N) {
      if constexpr (!((ZA >> j) & 1u) && !((ZB >> i) & 1u)) column_mad<Keep>(lo, mid, hi, a.d[j], b.d[i]);
    }
  });
}

// Low R words of a*b (a of N words, b of M words, R <= N + M), by columns; ZA and ZB mark
// words known to be zero (column_sum).
template <int R, unsigned ZA = 0, unsigned ZB = 0, int N, int M>
__device__ __forceinline__ uint_words<R> wide_mul_lo(const uint_words<N>& a, const uint_words<M>& b) {
  static_assert(R >= 1 && R <= N + M, "result width");
  uint_words<R> r;
  unsigned int lo = 0, mid = 0, hi = 0;
  static_for<R>([&](auto k_) VORN_UNROLLED_BODY {
    constexpr int k = decltype(k_)::value;
    column_sum<k, (k == R - 1 ? 1 : k == R - 2 ? 2 : 3), ZA, ZB>(lo, mid, hi, a, b);
    r.d[k] = lo;
    lo = mid;
    mid = hi;
    hi = 0;
  });
  return r;
}

// Upper N words (words N .. 2N-1) of the 2N-word product a*b without forming the low
// words. Left out are the low halves of the products that land in word N-2 and
// everything below, which sum to less than 2N * 2^(32(N-1)); so the result is the
// exact upper half or exactly 1 below it.
template <int N>
__device__ __forceinline__ uint_words<N> wide_mul_hi(const uint_words<N>& a, const uint_words<N>& b) {
  // the accumulator starts at word N-1 with the high halves of column N-2 (below N * 2^32)
  unsigned int lo = 0, mid = 0, hi = 0;
  static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    constexpr int j = N - 2 - i;
    if constexpr (j >= 0 && j == N - 2 && N % 2 == 1) {
      // the first lands on zero and cannot carry; at an even width ptxas pairs the
      // registers of the next columns better when it is a link of the chain like the rest
      lo = __umul32hi(a.d[j], b.d[i]);
    } else if constexpr (j >= 0) {
      lo = chain_madhi<false, true>(a.d[j], b.d[i], lo);
      mid = chain_add<true, false>(mid, 0u);
    }
  });
  uint_words<N> r;
  static_for<N>([&](auto c_) VORN_UNROLLED_BODY {
    constexpr int k = N - 1 + decltype(c_)::value;  // columns N-1 .. 2N-2
    column_sum<k, (k == 2 * N - 2 ? 2 : 3)>(lo, mid, hi, a, b);
    if constexpr (k >= N) r.d[k - N] = lo;
    lo = mid;
    mid = hi;
    hi = 0;
  });
  r.d[N - 1] = lo;  // word 2N-1: the carry of the last column
  return r;
}

// Words L .. R-1 of a*b (L >= 1, R <= N + M) without the columns below L-1 and the low
// halves of column L-1: every product left out is below 2^(32L), so the result lacks at most
// as many as there are products in columns 0 .. L-1 (and is never above the exact words).
template <int L, int R, int N, int M>
__device__ __forceinline__ uint_words<R - L> wide_mul_upper(const uint_words<N>& a, const uint_words<M>& b) {
  static_assert(L >= 1 && L < R && R <= N + M, "result words");
  unsigned int lo = 0, mid = 0, hi = 0;
  static_for<M>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    constexpr int j = L - 1 - i;
    if constexpr (j >= 0 && j < N) {
      lo = chain_madhi<false, true>(a.d[j], b.d[i], lo);
      mid = chain_add<true, false>(mid, 0u);
    }
  });
  uint_words<R - L> r;
  static_for<R - L>([&](auto c_) VORN_UNROLLED_BODY {
    constexpr int k = L + decltype(c_)::value;
    column_sum<k, (k == R - 1 ? 1 : k == R - 2 ? 2 : 3)>(lo, mid, hi, a, b);
    r.d[k - L] = lo;
    lo = mid;
    mid = hi;
    hi = 0;
  });
  return r;
}

// acc (low R words of a sum) += a_j * m * 2^(32(j+S)) for j = J0, J0+2, ... < N, words at or
// above R left out, in one carry chain: the rows of the square, which (unlike a product's
// columns) fit the registers of the widest kernels. Both halves of a product are adjacent
// links, which the GPU fuses into one wide multiply-add into a register pair; the products of
// every other j never overlap, and the square gives one sum the chains whose pairs start at
// even words and another those at odd words, so that the pairs stay the same registers from
// row to row. Rows go up from S = 0, and the sum of the rows below S is less than
// 2^(32(N+S)), so the word above the chain (at least N+S) is still zero and takes the carry
// out; a carry into word N+S+1 or above cannot happen. Row 0 lands on the zero accumulator, so
// from 5 words its products are written, not added, and nothing carries (below that the
// products' pairs land in registers that the next rows' chains must move first).
template <int S, int J0, int N, int R>
__device__ __forceinline__ void mad_row_chain(uint_words<R>& acc, const uint_words<N>& a, unsigned int m) {
  constexpr int K = J0 < N ? (N - 1 - J0) / 2 + 1 : 0;  // products in the chain
  // link L (0 .. 2K-1) is the low (L even) or high half of product J0 + 2*(L/2), at word J0+S+L
  constexpr int end = (R - J0 - S < 2 * K) ? R - J0 - S : 2 * K;
  if constexpr (S == 0 && N >= 5 && 0 < end) {
    static_for<end>([&](auto l_) VORN_UNROLLED_BODY {
      constexpr int L = decltype(l_)::value;
      constexpr int j = J0 + 2 * (L / 2);
      acc.d[J0 + L] = L % 2 == 0 ? __umul32(a.d[j], m) : __umul32hi(a.d[j], m);
    });
  } else if constexpr (0 < end) {
    constexpr int top = (R < N + S + 1) ? R : N + S + 1;  // words that can be non-zero
    constexpr bool carry = end == 2 * K && J0 + S + 2 * K < top;
    static_for<end>([&](auto l_) VORN_UNROLLED_BODY {
      constexpr int L = decltype(l_)::value;
      constexpr int j = J0 + 2 * (L / 2);
      constexpr int w = J0 + S + L;
      constexpr bool ci = L > 0, co = L < end - 1 || carry;
      if constexpr (L % 2 == 0)
        acc.d[w] = chain_madlo<ci, co>(a.d[j], m, acc.d[w]);
      else
        acc.d[w] = chain_madhi<ci, co>(a.d[j], m, acc.d[w]);
    });
    if constexpr (carry) acc.d[J0 + S + 2 * K] = __addc(0u, 0u);
  }
}

// Low R words of a*a (R <= 2N): the products a_i*a_j (i < j) once, doubled, plus the
// squares a_i*a_i; words at or above R are never formed.
template <int R, int N>
__device__ __forceinline__ uint_words<R> wide_square(const uint_words<N>& a) {
  static_assert(R >= 1 && R <= 2 * N, "result width");
  uint_words<R> even = wide_zero<R>(), odd = wide_zero<R>();
  static_for<N - 1>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    // row i: a_j * a_i for j = i+1 .. N-1; those at odd words i+j start at j = i+1
    mad_row_chain<i, i + 2, N>(even, a, a.d[i]);
    mad_row_chain<i, i + 1, N>(odd, a, a.d[i]);
  });
  uint_words<R> acc = wide_add<R>(even, odd);
  // double the cross products (their sum is below 2^(64N-1), so nothing is lost)
  static_for<R>([&](auto k_) VORN_UNROLLED_BODY {
    constexpr int k = decltype(k_)::value;
    constexpr int w = R - 1 - k;
    if constexpr (w > 0)
      acc.d[w] = (acc.d[w] << 1) | (acc.d[w - 1] >> 31);
    else
      acc.d[0] <<= 1;
  });
  // add the squares: word 2i gets the low half, word 2i+1 the high half
  static_for<R>([&](auto w_) VORN_UNROLLED_BODY {
    constexpr int w = decltype(w_)::value;
    constexpr int i = w / 2;
    constexpr bool last = (w == R - 1);
    if constexpr (w % 2 == 0)
      acc.d[w] = chain_madlo<(w > 0), !last>(a.d[i], a.d[i], acc.d[w]);
    else
      acc.d[w] = chain_madhi<true, !last>(a.d[i], a.d[i], acc.d[w]);
  });
  return acc;
}

// Low R words of x - a*b: the remainder step of a division once the quotient estimate a
// of x / b is known.
template <int R, int X, int A, int B>
__device__ __forceinline__ uint_words<R> wide_mulsub(const uint_words<X>& x, const uint_words<A>& a,
                                                     const uint_words<B>& b) {
  return wide_sub<R>(wide_resize<R>(x), wide_mul_lo<R>(a, b));
}

// a * m for a single word m, W+1 words
template <int W>
__device__ __forceinline__ uint_words<W + 1> wide_mul_word(const uint_words<W>& a, unsigned int m) {
  uint_words<W + 1> r;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    r.d[i] = __umul32(a.d[i], m);
  });
  r.d[W] = 0;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    r.d[i + 1] = chain_madhi<(i > 0), (i < W - 1)>(a.d[i], m, r.d[i + 1]);
  });
  return r;
}

// Quotient and remainder of a division.
template <int QW, int FW>
struct wide_divmod_t {
  uint_words<QW> quot;
  uint_words<FW> rem;
};

// Exact floor(x / f) and x mod f, for f whose top word is non-zero and x < f * 2^(32*QW).
// rf approximates 2^(32(FW-1)) / f (the reciprocal of the divisor scaled so that its top
// word is the integer part, relative error below 2^-21; __frcp_rn(f.d[FW-1]) will do).
// The quotient comes 16 bits at a time from a float estimate that is lowered by one, so a
// digit is 0 to 2 below the exact one and the remainder stays below 3 * f * 2^pos; the
// redundant digits add up with carries, and a last compare/subtract settles the rest.
template <int QW, int XW, int FW>
__device__ __forceinline__ wide_divmod_t<QW, FW> wide_divmod(const uint_words<XW>& x, const uint_words<FW>& f,
                                                             float rf) {
  constexpr int RW = (XW > QW + FW) ? XW : QW + FW;  // room for the running remainder
  uint_words<RW> rem = wide_resize<RW>(x);
  uint_words<QW> quot = wide_zero<QW>();
  static_for<2 * QW>([&](auto step_) VORN_UNROLLED_BODY {
    constexpr int step = decltype(step_)::value;
    constexpr int k = 2 * QW - 1 - step;  // quotient bits 16k .. 16k+15 (and carries above)
    constexpr int wo = k / 2;             // word offset of the digit
    constexpr int h = 16 * (k % 2);       // bit offset within that word
    constexpr int base = wo + FW - 1;     // the word of rem that lines up with f's top word
    // rem / 2^(16k + 32(FW-1)) as a float, from the three words that matter
    float fr;
    if constexpr (h == 0) {
      fr = __uint2float_rn(rem.d[base]);
      if constexpr (base + 1 < RW) fr = __fadd_rn(fr, __fmul_rn(__uint2float_rn(rem.d[base + 1]), 4294967296.0f));
      if constexpr (base >= 1) fr = __fadd_rn(fr, __fmul_rn(__uint2float_rn(rem.d[base - 1]), 2.3283064365386963e-10f));
    } else {
      fr = __fmul_rn(__uint2float_rn(rem.d[base]), 1.52587890625e-05f);  // 2^-16
      if constexpr (base + 1 < RW) fr = __fadd_rn(fr, __fmul_rn(__uint2float_rn(rem.d[base + 1]), 65536.0f));
      if constexpr (base + 2 < RW) fr = __fadd_rn(fr, __fmul_rn(__uint2float_rn(rem.d[base + 2]), 281474976710656.0f));
    }
    unsigned int dig = __float2uint_rz(__fmul_rn(fr, rf));
    dig = dig ? dig - 1 : 0;  // never above the exact digit
    // rem -= dig * f * 2^(16k)
    // (rem < 3 * f * 2^(16k+16) keeps every word above wo + FW + 1 zero: the chain ends there)
    constexpr int span = (RW - wo < FW + 2) ? RW - wo : FW + 2;
    uint_words<FW + 1> p = wide_mul_word<FW>(f, dig);
    if constexpr (h == 0) {
      static_for<span>([&](auto i_) VORN_UNROLLED_BODY {
        constexpr int i = decltype(i_)::value;
        constexpr bool last = (i == span - 1);
        rem.d[wo + i] = chain_sub<(i > 0), !last>(rem.d[wo + i], (i < FW + 1) ? p.d[i < FW + 1 ? i : 0] : 0u);
      });
    } else {
      uint_words<FW + 2> ps = wide_shl_bits<FW + 2>(wide_resize<FW + 2>(p), 16);
      static_for<span>([&](auto i_) VORN_UNROLLED_BODY {
        constexpr int i = decltype(i_)::value;
        constexpr bool last = (i == span - 1);
        rem.d[wo + i] = chain_sub<(i > 0), !last>(rem.d[wo + i], (i < FW + 2) ? ps.d[i < FW + 2 ? i : 0] : 0u);
      });
    }
    // quot += dig * 2^(16k)
    const unsigned int dlo = dig << h;
    const unsigned int dhi = h ? dig >> (32 - h) : 0u;
    static_for<QW - wo>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      constexpr bool last = (i == QW - wo - 1);
      const unsigned int add = (i == 0) ? dlo : (i == 1) ? dhi : 0u;
      quot.d[wo + i] = chain_add<(i > 0), !last>(quot.d[wo + i], add);
    });
  });
  // rem < 3f now: at most two more subtractions
  uint_words<FW + 1> r = wide_resize<FW + 1>(rem);
  const uint_words<FW + 1> fx = wide_resize<FW + 1>(f);
  static_for<2>([&](auto) VORN_UNROLLED_BODY {
    if (wide_sub_if_ge<FW + 1>(r, fx)) quot = wide_add<QW>(quot, wide_resize<QW>(uint_words<1>{{1u}}));
  });
  return {quot, wide_resize<FW>(r)};
}
