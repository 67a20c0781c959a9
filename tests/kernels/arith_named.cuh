// The named device operations on the fixed widths, each a one-line wrapper around a
// template of arith_generic.cuh. Results go through the first (pointer) argument. Where a
// member may fall short of the exact value its bound is given with it. The kernels call the
// templates themselves; the tests check the templates at each width through these names.
#pragma once

#include "kernels/arith_generic.cuh"
#include "kernels/int_types.h"

#define VORN_ARITH __device__ __forceinline__

// a >= b
VORN_ARITH bool cmp_ge_96(int96 a, int96 b) { return wide_cmp_ge<3>(a, b); }
VORN_ARITH bool cmp_ge_128(int128 a, int128 b) { return wide_cmp_ge<4>(a, b); }
VORN_ARITH bool cmp_ge_160(int160 a, int160 b) { return wide_cmp_ge<5>(a, b); }
VORN_ARITH bool cmp_ge_192(int192 a, int192 b) { return wide_cmp_ge<6>(a, b); }
VORN_ARITH bool cmp_ge_224(int224 a, int224 b) { return wide_cmp_ge<7>(a, b); }
VORN_ARITH bool cmp_ge_256(int256 a, int256 b) { return wide_cmp_ge<8>(a, b); }

// res = a - b, low N bits
VORN_ARITH void sub_96(int96* res, int96 a, int96 b) { *res = wide_sub<3>(a, b); }
VORN_ARITH void sub_128(int128* res, int128 a, int128 b) { *res = wide_sub<4>(a, b); }
VORN_ARITH void sub_160(int160* res, int160 a, int160 b) { *res = wide_sub<5>(a, b); }
VORN_ARITH void sub_192(int192* res, int192 a, int192 b) { *res = wide_sub<6>(a, b); }
VORN_ARITH void sub_224(int224* res, int224 a, int224 b) { *res = wide_sub<7>(a, b); }
VORN_ARITH void sub_256(int256* res, int256 a, int256 b) { *res = wide_sub<8>(a, b); }

// a = 2a, low 96 bits
VORN_ARITH void shl_96(int96* a) { *a = wide_shl_bits<3>(*a, 1); }

// res = a*b, low N bits
VORN_ARITH void mul_96(int96* res, int96 a, int96 b) { *res = wide_mul_lo<3>(a, b); }
VORN_ARITH void mul_128(int128* res, int128 a, int128 b) { *res = wide_mul_lo<4>(a, b); }
VORN_ARITH void mul_160(int160* res, int160 a, int160 b) { *res = wide_mul_lo<5>(a, b); }
VORN_ARITH void mul_192(int192* res, int192 a, int192 b) { *res = wide_mul_lo<6>(a, b); }
VORN_ARITH void mul_224(int224* res, int224 a, int224 b) { *res = wide_mul_lo<7>(a, b); }
VORN_ARITH void mul_256(int256* res, int256 a, int256 b) { *res = wide_mul_lo<8>(a, b); }

// res = a*b with b one word narrower, low N bits
VORN_ARITH void mul_128_96(int128* res, int128 a, int96 b) { *res = wide_mul_lo<4>(a, b); }
VORN_ARITH void mul_160_128(int160* res, int160 a, int128 b) { *res = wide_mul_lo<5>(a, b); }
VORN_ARITH void mul_192_160(int192* res, int192 a, int160 b) { *res = wide_mul_lo<6>(a, b); }
VORN_ARITH void mul_224_192(int224* res, int224 a, int192 b) { *res = wide_mul_lo<7>(a, b); }
VORN_ARITH void mul_256_224(int256* res, int256 a, int224 b) { *res = wide_mul_lo<8>(a, b); }

// res = a^2, all 2N bits
VORN_ARITH void square_96_192(int192* res, int96 a) { *res = wide_square<6>(a); }
VORN_ARITH void square_128_256(int256* res, int128 a) { *res = wide_square<8>(a); }
VORN_ARITH void square_160_320(int320* res, int160 a) { *res = wide_square<10>(a); }
VORN_ARITH void square_192_384(int384* res, int192 a) { *res = wide_square<12>(a); }
VORN_ARITH void square_224_448(int448* res, int224 a) { *res = wide_square<14>(a); }
VORN_ARITH void square_256_512(int512* res, int256 a) { *res = wide_square<16>(a); }

// res = a^2 for a < 2^(N-16), whose square fits K = 2N-32 bits; words at and above K are not formed
// (square_96_160 returns its 160 bits in an int192 with a zero top word)
VORN_ARITH void square_96_160(int192* res, int96 a) { *res = wide_resize<6>(wide_square<5>(a)); }
VORN_ARITH void square_128_224(int224* res, int128 a) { *res = wide_square<7>(a); }
VORN_ARITH void square_160_288(int288* res, int160 a) { *res = wide_square<9>(a); }
VORN_ARITH void square_192_352(int352* res, int192 a) { *res = wide_square<11>(a); }
VORN_ARITH void square_224_416(int416* res, int224 a) { *res = wide_square<13>(a); }
VORN_ARITH void square_256_480(int480* res, int256 a) { *res = wide_square<15>(a); }

// The same squares by the plain schoolbook product a*a.
VORN_ARITH void old_straightforward_square_192_384(int384* res, int192 a) { *res = wide_mul_lo<12>(a, a); }
VORN_ARITH void old_straightforward_square_192_352(int352* res, int192 a) { *res = wide_mul_lo<11>(a, a); }

// res = words W .. 2W-1 of a*b without the low words: the exact upper half or 1 below it
VORN_ARITH void mul_96_192_no_low3(int96* res, int96 a, int96 b) { *res = wide_mul_hi<3>(a, b); }
VORN_ARITH void mul_128_256_no_low4(int128* res, int128 a, int128 b) { *res = wide_mul_hi<4>(a, b); }
VORN_ARITH void mul_160_320_no_low5(int160* res, int160 a, int160 b) { *res = wide_mul_hi<5>(a, b); }
VORN_ARITH void mul_192_384_no_low6(int192* res, int192 a, int192 b) { *res = wide_mul_hi<6>(a, b); }
VORN_ARITH void mul_224_448_no_low7(int224* res, int224 a, int224 b) { *res = wide_mul_hi<7>(a, b); }
VORN_ARITH void mul_256_512_no_low8(int256* res, int256 a, int256 b) { *res = wide_mul_hi<8>(a, b); }

// res = x - a*b, low bits of the result width (the remainder once a is a quotient estimate of x / b)
VORN_ARITH void mulsub_96(int96* res, int192 x, int96 a, int96 b) { *res = wide_mulsub<3>(x, a, b); }
VORN_ARITH void mulsub_128(int128* res, int256 x, int128 a, int128 b) { *res = wide_mulsub<4>(x, a, b); }
VORN_ARITH void mulsub_128_224(int128* res, int224 x, int128 a, int128 b) { *res = wide_mulsub<4>(x, a, b); }
VORN_ARITH void mulsub_160(int160* res, int320 x, int160 a, int160 b) { *res = wide_mulsub<5>(x, a, b); }
VORN_ARITH void mulsub_160_288(int160* res, int288 x, int160 a, int160 b) { *res = wide_mulsub<5>(x, a, b); }
VORN_ARITH void mulsub_160_128(int160* res, int288 x, int160 a, int128 b) { *res = wide_mulsub<5>(x, a, b); }
VORN_ARITH void mulsub_192_160(int192* res, int352 x, int192 a, int160 b) { *res = wide_mulsub<6>(x, a, b); }

// The remainder 2^m - a*b of a power-of-two dividend 2^m with m >= 160, the first
// reduction of an exponentiation: in the low 160 bits the dividend itself vanishes.
VORN_ARITH void mulsub_160_128_initial(int160* res, int160 a, int128 b) {
  *res = wide_sub<5>(wide_zero<5>(), wide_mul_lo<5>(a, b));
}

// The float these members expect with a divisor f: rf ~ 2^(32(FW-1)) / f, from f's two top words.
template <int FW>
__device__ __forceinline__ float wide_recip_float(const uint_words<FW>& f) {
  float top = __uint2float_rn(f.d[FW - 1]);
  if constexpr (FW > 1) top = __fadd_rn(top, __fmul_rn(__uint2float_rn(f.d[FW - 2]), 2.3283064365386963e-10f));
  return __frcp_rn(top);
}

// q = floor(x / f), exact (0 below the true quotient), for f with a non-zero top word,
// x < f * 2^(bits of q) and rf = wide_recip_float(f) (relative error up to 2^-21 allowed).
VORN_ARITH void div_160_96(int96* q, int192 x, int96 f, float rf) { *q = wide_divmod<3>(x, f, rf).quot; }
VORN_ARITH void div_192_96(int96* q, int192 x, int96 f, float rf) { *q = wide_divmod<3>(x, f, rf).quot; }
VORN_ARITH void div_224_96(int128* q, int224 x, int96 f, float rf) { *q = wide_divmod<4>(x, f, rf).quot; }
VORN_ARITH void div_224_128(int128* q, int224 x, int128 f, float rf) { *q = wide_divmod<4>(x, f, rf).quot; }
VORN_ARITH void div_256_128(int128* q, int256 x, int128 f, float rf) { *q = wide_divmod<4>(x, f, rf).quot; }
VORN_ARITH void div_288_128(int160* q, int288 x, int128 f, float rf) { *q = wide_divmod<5>(x, f, rf).quot; }
VORN_ARITH void div_288_160(int160* q, int288 x, int160 f, float rf) { *q = wide_divmod<5>(x, f, rf).quot; }
VORN_ARITH void div_320_160(int160* q, int320 x, int160 f, float rf) { *q = wide_divmod<5>(x, f, rf).quot; }
VORN_ARITH void div_352_160(int192* q, int352 x, int160 f, float rf) { *q = wide_divmod<6>(x, f, rf).quot; }
VORN_ARITH void div_352_192(int192* q, int352 x, int192 f, float rf) { *q = wide_divmod<6>(x, f, rf).quot; }
VORN_ARITH void div_384_192(int192* q, int384 x, int192 f, float rf) { *q = wide_divmod<6>(x, f, rf).quot; }
VORN_ARITH void div_416_192(int224* q, int416 x, int192 f, float rf) { *q = wide_divmod<7>(x, f, rf).quot; }
VORN_ARITH void div_416_224(int224* q, int416 x, int224 f, float rf) { *q = wide_divmod<7>(x, f, rf).quot; }
VORN_ARITH void div_448_224(int224* q, int448 x, int224 f, float rf) { *q = wide_divmod<7>(x, f, rf).quot; }
VORN_ARITH void div_480_224(int256* q, int480 x, int224 f, float rf) { *q = wide_divmod<8>(x, f, rf).quot; }
VORN_ARITH void div_480_256(int256* q, int480 x, int256 f, float rf) { *q = wide_divmod<8>(x, f, rf).quot; }
VORN_ARITH void div_512_256(int256* q, int512 x, int256 f, float rf) { *q = wide_divmod<8>(x, f, rf).quot; }

// res = x mod f, exact, for f with a non-zero top word and rf = wide_recip_float(f).
VORN_ARITH void mod_simple_96(int96* res, int96 x, int96 f, float rf) { *res = wide_divmod<1>(x, f, rf).rem; }
VORN_ARITH void mod_simple_128_96(int96* res, int128 x, int96 f, float rf) { *res = wide_divmod<2>(x, f, rf).rem; }
VORN_ARITH void mod_simple_128(int128* res, int128 x, int128 f, float rf) { *res = wide_divmod<1>(x, f, rf).rem; }
VORN_ARITH void mod_simple_160_128(int128* res, int160 x, int128 f, float rf) { *res = wide_divmod<2>(x, f, rf).rem; }
VORN_ARITH void mod_simple_160(int160* res, int160 x, int160 f, float rf) { *res = wide_divmod<1>(x, f, rf).rem; }
VORN_ARITH void mod_simple_192_160(int160* res, int192 x, int160 f, float rf) { *res = wide_divmod<2>(x, f, rf).rem; }
VORN_ARITH void mod_simple_192(int192* res, int192 x, int192 f, float rf) { *res = wide_divmod<1>(x, f, rf).rem; }
VORN_ARITH void mod_simple_224_192(int192* res, int224 x, int192 f, float rf) { *res = wide_divmod<2>(x, f, rf).rem; }
VORN_ARITH void mod_simple_224(int224* res, int224 x, int224 f, float rf) { *res = wide_divmod<1>(x, f, rf).rem; }
VORN_ARITH void mod_simple_256_224(int224* res, int256 x, int224 f, float rf) { *res = wide_divmod<2>(x, f, rf).rem; }
VORN_ARITH void mod_simple_256(int256* res, int256 x, int256 f, float rf) { *res = wide_divmod<1>(x, f, rf).rem; }

#undef VORN_ARITH
