// Products and remainder steps with a candidate q of a fixed shape, formed from the few
// words that q is made of instead of a full-width multiplication by q:
//   MM_p:   q = 2k(2^p-1)+1 = k*2^(p+1) - 2k + 1, so a*q = (a*k << (p+1)) - (a*k << 1) + a;
//   Fermat: q = k*2^n+1 = b*2^(32j) + 1 with b = (q-1) >> 32j = k*2^(n-32j) for n >= 32j,
//           so a*q = (a*b << 32j) + a.
// The functions whose names hold "initial" serve the first reduction of an exponentiation,
// whose dividend is a power of two 2^D at or above the result width: it vanishes in the low
// bits, so they return -a*q there (= 2^D - a*q). Those ending in 16 take a quotient in units
// of 2^16 (one formed 16 bits short, as a float estimate with 16 spare bits is), i.e. a*2^16.
// The exponentiation (powmod.cuh) does not call these names: the tests check the shapes
// through them, and the Fermat product is powmod.cuh's fermat_times_b.
#pragma once

#include "kernels/arith_generic.cuh"
#include "kernels/int_types.h"
#include "kernels/powmod.cuh"

// a << n for a compile-time n (any size), low W words
template <int N, int W>
__device__ __forceinline__ uint_words<W> wide_shl_const(const uint_words<W>& a) {
  constexpr int wo = N / 32, b = N % 32;
  uint_words<W> r;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    constexpr int s = i - wo;  // source word
    if constexpr (s < 0)
      r.d[i] = 0;
    else if constexpr (b == 0)
      r.d[i] = a.d[s];
    else if constexpr (s == 0)
      r.d[i] = a.d[0] << b;
    else
      r.d[i] = (a.d[s] << b) | (a.d[s - 1] >> (32 - b));
  });
  return r;
}

// low R words of a*q for q = 2k(2^p-1)+1; the quotient a is scaled by 2^16 when S16
template <int R, int P, bool S16, int A, int K>
__device__ __forceinline__ uint_words<R> mm_times_q(const uint_words<A>& a, const uint_words<K>& k) {
  const uint_words<R> as = wide_shl_const<(S16 ? 16 : 0)>(wide_resize<R>(a));
  const uint_words<R> ak = wide_mul_lo<R>(as, k);
  return wide_add<R>(wide_sub<R>(wide_shl_const<P + 1>(ak), wide_shl_const<1>(ak)), as);
}

// low R words of x - a*q (x of X words; X = 0: the implied power-of-two dividend)
template <int R, int P, bool S16, int X, int A, int K>
__device__ __forceinline__ uint_words<R> mm_mulsub(const uint_words<X>& x, const uint_words<A>& a,
                                                   const uint_words<K>& k) {
  return wide_sub<R>(wide_resize<R>(x), mm_times_q<R, P, S16>(a, k));
}

// The two-operand form for p = 107 and 127: k and ks = k << ((p+1) mod 32), so that the
// large shift is a move of whole words: a*q = (a*ks << 32*((p+1)/32)) - (a*k << 1) + a.
template <int R, int P, bool S16, int X, int A>
__device__ __forceinline__ uint_words<R> mm_mulsub2(const uint_words<X>& x, const uint_words<A>& a, const int96& k,
                                                    const int96& ks) {
  const uint_words<R> as = wide_shl_const<(S16 ? 16 : 0)>(wide_resize<R>(a));
  const uint_words<R> hi = wide_shl_const<32 * ((P + 1) / 32)>(wide_mul_lo<R>(as, ks));
  const uint_words<R> lo = wide_shl_const<1>(wide_mul_lo<R>(as, k));
  const uint_words<R> aq = wide_add<R>(wide_sub<R>(hi, lo), as);
  return wide_sub<R>(wide_resize<R>(x), aq);
}

// low R words of a*q for q = (b << 32J) + 1, negated when INIT, a scaled by 2^16 when S16
template <int R, int J, bool INIT, bool S16, int A, int B>
__device__ __forceinline__ uint_words<R> fermat_times_q(const uint_words<A>& a, const uint_words<B>& b) {
  const uint_words<R> as = wide_shl_const<(S16 ? 16 : 0)>(wide_resize<R>(a));
  const uint_words<R> p = fermat_times_b<R, J>(as, b);
  if constexpr (INIT)
    return wide_sub<R>(wide_zero<R>(), p);
  else
    return p;
}

#define VORN_ARITH __device__ __forceinline__

// The named members, one to a line as a table.
// clang-format off
// ---- MM_p: res = x - a*q with q = 2k(2^p-1)+1; the initial forms: res = 2^D - a*q ----
VORN_ARITH void mulsub_96_M31_initial_special(int96* res, int96 a, int96 k) { *res = mm_mulsub<3, 31, false>(uint_words<1>{{0u}}, a, k); }
VORN_ARITH void mulsub_128_M31_initial_special(int128* res, int128 a, int128 k) { *res = mm_mulsub<4, 31, false>(uint_words<1>{{0u}}, a, k); }
VORN_ARITH void mulsub_128_M61_initial_special(int128* res, int128 a, int128 k) { *res = mm_mulsub<4, 61, false>(uint_words<1>{{0u}}, a, k); }
VORN_ARITH void mulsub_160_M89_initial_special(int160* res, int160 a, int160 k) { *res = mm_mulsub<5, 89, false>(uint_words<1>{{0u}}, a, k); }
VORN_ARITH void mulsub_192_160_M89_initial_special16(int192* res, int192 a, int160 k) { *res = mm_mulsub<6, 89, true>(uint_words<1>{{0u}}, a, k); }
VORN_ARITH void mulsub_160_M107_initial_special(int160* res, int160 a, int96 k, int96 ks) { *res = mm_mulsub2<5, 107, false>(uint_words<1>{{0u}}, a, k, ks); }
VORN_ARITH void mulsub_160_M107_special(int160* res, int320 x, int160 a, int96 k, int96 ks) { *res = mm_mulsub2<5, 107, false>(x, a, k, ks); }
VORN_ARITH void mulsub_192_M107_initial_special(int192* res, int192 a, int96 k, int96 ks) { *res = mm_mulsub2<6, 107, false>(uint_words<1>{{0u}}, a, k, ks); }
VORN_ARITH void mulsub_192_M107_special(int192* res, int352 x, int192 a, int96 k, int96 ks) { *res = mm_mulsub2<6, 107, false>(x, a, k, ks); }
VORN_ARITH void mulsub_192_160_M107_initial_special16(int192* res, int192 a, int96 k, int96 ks) { *res = mm_mulsub2<6, 107, true>(uint_words<1>{{0u}}, a, k, ks); }
VORN_ARITH void mulsub_192_160_M107_special(int192* res, int352 x, int192 a, int96 k, int96 ks) { *res = mm_mulsub2<6, 107, false>(x, a, k, ks); }
VORN_ARITH void mulsub_192_M127_initial_special(int192* res, int192 a, int96 k, int96 ks) { *res = mm_mulsub2<6, 127, false>(uint_words<1>{{0u}}, a, k, ks); }
VORN_ARITH void mulsub_192_M127_special(int192* res, int384 x, int192 a, int96 k, int96 ks) { *res = mm_mulsub2<6, 127, false>(x, a, k, ks); }

// ---- Fermat, n in [32j, 32j+31]: res = a*q with q = (b << 32j) + 1; initial: res = 2^D - a*q ----
VORN_ARITH void mul_96_F0_31_initial_special(int96* res, int96 a, int96 b) { *res = fermat_times_q<3, 0, true, false>(a, b); }
VORN_ARITH void mul_128_96_F0_31_initial_special16(int128* res, int128 a, int96 b) { *res = fermat_times_q<4, 0, true, true>(a, b); }
VORN_ARITH void mul_96_F32_63_initial_special(int96* res, int96 a, int96 b) { *res = fermat_times_q<3, 1, true, false>(a, b); }
VORN_ARITH void mul_96_F32_63_special(int96* res, int96 a, int96 b) { *res = fermat_times_q<3, 1, false, false>(a, b); }
VORN_ARITH void mul_128_96_F32_63_initial_special16(int128* res, int128 a, int96 b) { *res = fermat_times_q<4, 1, true, true>(a, b); }
VORN_ARITH void mul_128_96_F32_63_special(int128* res, int128 a, int96 b) { *res = fermat_times_q<4, 1, false, false>(a, b); }
VORN_ARITH void mul_128_F32_63_initial_special(int128* res, int128 a, int128 b) { *res = fermat_times_q<4, 1, true, false>(a, b); }
VORN_ARITH void mul_128_F32_63_special(int128* res, int128 a, int128 b) { *res = fermat_times_q<4, 1, false, false>(a, b); }
VORN_ARITH void mul_160_128_F32_63_special(int160* res, int160 a, int128 b) { *res = fermat_times_q<5, 1, false, false>(a, b); }
VORN_ARITH void mul_128_F64_95_initial_special(int128* res, int128 a, int128 b) { *res = fermat_times_q<4, 2, true, false>(a, b); }
VORN_ARITH void mul_128_F64_95_special(int128* res, int128 a, int128 b) { *res = fermat_times_q<4, 2, false, false>(a, b); }
VORN_ARITH void mul_160_128_F64_95_special(int160* res, int160 a, int128 b) { *res = fermat_times_q<5, 2, false, false>(a, b); }
VORN_ARITH void mul_160_F64_95_initial_special(int160* res, int160 a, int160 b) { *res = fermat_times_q<5, 2, true, false>(a, b); }
VORN_ARITH void mul_160_F64_95_special(int160* res, int160 a, int160 b) { *res = fermat_times_q<5, 2, false, false>(a, b); }
VORN_ARITH void mul_192_160_F64_95_initial_special16(int192* res, int192 a, int160 b) { *res = fermat_times_q<6, 2, true, true>(a, b); }
VORN_ARITH void mul_192_160_F64_95_special(int192* res, int192 a, int160 b) { *res = fermat_times_q<6, 2, false, false>(a, b); }
VORN_ARITH void mul_160_F96_127_initial_special(int160* res, int160 a, int160 b) { *res = fermat_times_q<5, 3, true, false>(a, b); }
VORN_ARITH void mul_160_F96_127_special(int160* res, int160 a, int160 b) { *res = fermat_times_q<5, 3, false, false>(a, b); }
VORN_ARITH void mul_192_160_F96_127_initial_special16(int192* res, int192 a, int160 b) { *res = fermat_times_q<6, 3, true, true>(a, b); }
VORN_ARITH void mul_192_160_F96_127_special(int192* res, int192 a, int160 b) { *res = fermat_times_q<6, 3, false, false>(a, b); }
VORN_ARITH void mul_192_F96_127_initial_special(int192* res, int192 a, int192 b) { *res = fermat_times_q<6, 3, true, false>(a, b); }
VORN_ARITH void mul_192_F96_127_special(int192* res, int192 a, int192 b) { *res = fermat_times_q<6, 3, false, false>(a, b); }
VORN_ARITH void mul_192_F128_159_initial_special(int192* res, int192 a, int192 b) { *res = fermat_times_q<6, 4, true, false>(a, b); }
VORN_ARITH void mul_192_F128_159_special(int192* res, int192 a, int192 b) { *res = fermat_times_q<6, 4, false, false>(a, b); }
VORN_ARITH void mul_224_192_F128_159_initial_special16(int224* res, int224 a, int192 b) { *res = fermat_times_q<7, 4, true, true>(a, b); }
VORN_ARITH void mul_224_192_F128_159_special(int224* res, int224 a, int192 b) { *res = fermat_times_q<7, 4, false, false>(a, b); }
VORN_ARITH void mul_224_F128_159_initial_special(int224* res, int224 a, int224 b) { *res = fermat_times_q<7, 4, true, false>(a, b); }
VORN_ARITH void mul_224_F128_159_special(int224* res, int224 a, int224 b) { *res = fermat_times_q<7, 4, false, false>(a, b); }
VORN_ARITH void mul_224_F160_191_initial_special(int224* res, int224 a, int224 b) { *res = fermat_times_q<7, 5, true, false>(a, b); }
VORN_ARITH void mul_224_F160_191_special(int224* res, int224 a, int224 b) { *res = fermat_times_q<7, 5, false, false>(a, b); }
VORN_ARITH void mul_256_224_F160_191_initial_special16(int256* res, int256 a, int224 b) { *res = fermat_times_q<8, 5, true, true>(a, b); }
VORN_ARITH void mul_256_224_F160_191_special(int256* res, int256 a, int224 b) { *res = fermat_times_q<8, 5, false, false>(a, b); }
VORN_ARITH void mul_256_F160_191_initial_special(int256* res, int256 a, int256 b) { *res = fermat_times_q<8, 5, true, false>(a, b); }
VORN_ARITH void mul_256_F160_191_special(int256* res, int256 a, int256 b) { *res = fermat_times_q<8, 5, false, false>(a, b); }
VORN_ARITH void mul_256_F192_223_initial_special(int256* res, int256 a, int256 b) { *res = fermat_times_q<8, 6, true, false>(a, b); }
VORN_ARITH void mul_256_F192_223_special(int256* res, int256 a, int256 b) { *res = fermat_times_q<8, 6, false, false>(a, b); }

// clang-format on
#undef VORN_ARITH
