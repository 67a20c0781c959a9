// The Barrett constant of a modulus, mu = floor(2^(64W) / D) - 2^(32W) for a W-word D whose
// top bit is set, by Newton's iteration on the reciprocal: a one-word start from the float
// unit, steps that double the words of precision, and one exact remainder that settles the
// last units. A few products of growing width instead of a division 16 bits at a time.
#pragma once

#include "kernels/arith_generic.cuh"
#include "kernels/int_types.h"

// Notation: D_P is the top P words of D, U_P = 2^(64P) / (D_P + 1) (a real number, between
// 2^(32P) and 2^(32P+1)). An approximation x_P is an integer with 2^(32P) <= x_P <= U_P and
// U_P - x_P < c_P, kept as its low P words v_P (its word P is 1). Staying below U_P keeps
// every difference below non-negative, so the arithmetic is unsigned throughout.

// Low R words of a*b with the narrower operand leading: a product of the set-up has no loop's
// registers to share. Bit j of ZA: word j of a is zero (its products are left out).
template <int R, unsigned ZA = 0, int N, int M>
__device__ __forceinline__ uint_words<R> recip_mul_lo(const uint_words<N>& a, const uint_words<M>& b) {
  if constexpr (M < N)
    return wide_mul_lo<R, 0, ZA>(b, a);
  else
    return wide_mul_lo<R, ZA>(a, b);
}

// The words of D = q << s that are zero for a q whose low J words are 1, 0, ... (bit i for
// word i): words 1 .. J-1, as s < 32 moves nothing of word 0's 1 into word 1.
template <int J>
constexpr unsigned barrett_fermat_zeros = J >= 2 ? ((1u << J) - 1u) & ~1u : 0u;

// The words of D known to be zero (bit i for word i) as seen by its top Q words.
template <int W, int Q, unsigned Z>
constexpr unsigned recip_top_zeros = (Z >> (W - Q)) & ((1u << Q) - 1u);

// x_1 for the top word d >= 2^31, with c_1 = 2. The float quotient 1/(d+1) is within 2^-22
// (the hardware's approximate reciprocal, 1 ulp, will do); lowered by 2^-20 it puts every float
// result below the exact value it estimates. The first estimate is within 2^-19 of U_1 (and
// not below 2^32); its remainder e = 2^64 - (d+1)x is exact in 64 bits (0 <= e < 2^46), and
// the float quotient e/(d+1) it adds is at most 1.1 short.
__device__ __forceinline__ float recip_float(unsigned int d) {
  return __fmul_rn(__frcp_approx(__fadd_rn(__uint2float_rn(d), 1.0f)), 0.99999904632568359375f);
}

// r = recip_float(d)
__device__ __forceinline__ unsigned long long recip_start(unsigned int d, float r) {
  // 2^32 + floor(r*2^64 - 2^32): r*2^64 and the difference are exact, so one rounding of the
  // fused form is none; a negative difference converts to 0
  const unsigned long long x = (1ull << 32) + __float2uint_rz(__fmaf_rn(r, 18446744073709551616.0f, -4294967296.0f));
  const unsigned long long e = 0ull - ((unsigned long long)d + 1u) * x;
  return x + __float2uint_rz(__fmul_rn(__ull2float_rn(e), r));
}

// v_Q from v_P (P < Q <= 2P): with e = 2^(32(Q+P)) - (D_Q + 1) x_P, which lies in
// [0, 2^(32Q) (c_P + 4)), x_Q = x_P 2^(32(Q-P)) + floor(floor(e / 2^(32P)) x_P / 2^(32P)).
// x_P / 2^(64P) is at most 1/(D_P + 1) <= 2^(32(Q-P)) / (D_Q + 1), so x_Q <= U_Q; what it
// lacks is under (c_P + 4)^2 2^(32(Q-2P)) from the reciprocal, 2 from the dropped words of e,
// 1 from the floor and n from the low columns of floor(e / 2^(32P)) x_P that the product
// leaves out (wide_mul_upper: n is the number of its products in columns 0 .. P-1, at most
// P(P+1)/2; 0 where the step forms them): c_Q = (c_P + 4)^2 2^(32(Q-2P)) + 3 + n.
// A step's result v_Q, with its correction z and (e + x_P) mod 2^(32(P+1)), from which the last
// step's caller forms the remainder.
template <int P, int Q>
struct recip_step_t {
  uint_words<Q> v;
  uint_words<Q + 1 - P> z;
  uint_words<P + 1> ex;
};

// Whether the step to Q words forms only the upper words of its correction's product. All do
// but the last of the 8-word Fermat shape from n = 192, beside whose shorter set-up ptxas
// allocates that kernel's squaring loop an instruction longer.
template <int W, int Q, unsigned Z>
constexpr bool recip_upper_only = !(Q == W && W == 8 && Z == barrett_fermat_zeros<6>);

// Whether a step that negates forms e in one chain from the complement of D_Q v + v. All do
// but those of the 6-word Fermat shape from n = 96 and the 8-word one from n = 192, beside
// which ptxas allocates those kernels' squaring loops longer.
template <int W, unsigned Z>
constexpr bool recip_one_chain = !(W == 6 && Z == barrett_fermat_zeros<3>)&&!(W == 8 && Z == barrett_fermat_zeros<6>);

// Z: the words of D that are zero (bit i for word i), as D's own words already are.
// NEGATE_LAST: the step to W words forms e by the negation even where D has no zero words.
template <int W, int P, int Q, unsigned Z = 0, bool NEGATE_LAST = false>
__device__ __forceinline__ recip_step_t<P, Q> recip_step(const uint_words<W>& d, const uint_words<P>& v) {
  constexpr int H = Q + 1 - P;  // words of e / 2^(32P)
  uint_words<Q> dq;
  static_for<Q>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    dq.d[i] = d.d[W - Q + i];
  });
  // e < 2^(32(Q+1)), so its low Q+1 words are those of e mod 2^(32(Q+1)). With N = ~D_Q =
  // 2^(32Q) - 1 - D_Q, (D_Q + 1) x_P = 2^(32Q) x_P - N x_P, so e = N x_P - 2^(32Q) v: the low
  // words of N v, N added from word P on, v_0 taken from word Q: no negation. Where D_Q has
  // zero words, whose products D_Q v leaves out (N's words there are all ones), the same is
  // -(D_Q v + v) - (D_Q + 1) 2^(32P), whose last term leaves the low P words alone, with
  // -(D_Q + 1) = ~D_Q above them; as -x = ~x + 1, one chain adds ~(D_Q v + v), 1 and that.
  constexpr unsigned ZQ = recip_top_zeros<W, Q, Z>;
  uint_words<Q + 1> t;
  uint_words<H> eh;
  if constexpr (ZQ == 0 && !(Q == W && NEGATE_LAST)) {
    uint_words<Q> n;
    static_for<Q>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      n.d[i] = ~dq.d[i];
    });
    t = recip_mul_lo<Q + 1>(n, v);
    uint_words<H> th, nl;
    static_for<H>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      th.d[i] = t.d[P + i];
      nl.d[i] = n.d[i];
    });
    eh = wide_add<H>(th, nl);
    eh.d[H - 1] -= v.d[0];
  } else if constexpr (recip_one_chain<W, Z>) {
    // -x = ~x + 1: the complement of D_Q v + v plus 1 and ~D_Q 2^(32P), in one chain
    const uint_words<Q + 1> sv = wide_add<Q + 1>(recip_mul_lo<Q + 1, ZQ>(dq, v), wide_resize<Q + 1>(v));
    uint_words<Q + 1> ns, add = wide_zero<Q + 1>();
    static_for<Q + 1>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      ns.d[i] = ~sv.d[i];
      if constexpr (i >= P) add.d[i] = ~dq.d[i - P];
    });
    add.d[0] += 1u;
    const uint_words<Q + 1> et = wide_add<Q + 1>(ns, add);
    t = et;
    static_for<H>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      eh.d[i] = et.d[P + i];
    });
  } else {
    t = wide_sub<Q + 1>(wide_zero<Q + 1>(), wide_add<Q + 1>(recip_mul_lo<Q + 1, ZQ>(dq, v), wide_resize<Q + 1>(v)));
    uint_words<H> th, nd;
    static_for<H>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      th.d[i] = t.d[P + i];
      nd.d[i] = ~dq.d[i];
    });
    eh = wide_add<H>(th, nd);
  }
  // floor(eh x_P / 2^(32P)) = floor(eh v / 2^(32P)) + eh, below 2^(32H); the upper words of
  // eh v without its low columns
  uint_words<H> z;
  if constexpr (recip_upper_only<W, Q, Z>) {
    z = wide_add<H>(wide_mul_upper<P, Q + 1>(eh, v), eh);
  } else {
    const uint_words<Q + 1> ev = wide_mul_lo<Q + 1>(eh, v);
    static_for<H>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      z.d[i] = ev.d[P + i];
    });
    z = wide_add<H>(z, eh);
  }
  // v_Q = v_P 2^(32(Q-P)) + z: z's top word meets v_P's low word
  recip_step_t<P, Q> r;
  r.z = z;
  static_for<Q>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    if constexpr (i < Q - P) r.v.d[i] = z.d[i];
  });
  uint_words<P> lo_add = wide_zero<P>();
  lo_add.d[0] = z.d[H - 1];
  const uint_words<P> hi = wide_add<P>(v, lo_add);
  static_for<P>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    r.v.d[Q - P + i] = hi.d[i];
  });
  // e's words below P are t's, word P is eh's; x_P is v_P plus 1 in word P
  uint_words<P + 1> el;
  static_for<P + 1>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    el.d[i] = i < P ? t.d[i] : eh.d[0] + 1u;
  });
  r.ex = wide_add<P + 1>(el, wide_resize<P + 1>(v));
  return r;
}

// The words P of the last step, from which one step reaches W (the steps before double).
__host__ __device__ constexpr int recip_last_words(int w) {
  int p = 1;
  while (2 * p < w) p *= 2;
  return p;
}

// v_L from v_P by steps that double the words.
template <int W, int P, int L, unsigned Z>
__device__ __forceinline__ uint_words<L> recip_steps(const uint_words<W>& d, const uint_words<P>& v) {
  if constexpr (P == L)
    return v;
  else
    return recip_steps<W, 2 * P, L, Z>(d, recip_step<W, P, 2 * P, Z>(d, v).v);
}

// barrett_mu, after its helper zeros_where. The steps go 1, 2, 4, ... words and last to W.
// With c_1 = 2 they give c_2 < 40, c_4 < 1942 and c_8 < 1946^2 + 13 < 2^22; c_3, c_5, c_6 and
// c_7 are below 7, 11, 13 and 14, a step to fewer than twice the words leaving little but the
// products it leaves out. U_W is within 4 of 2^(64W)/D, so m = floor(2^(64W)/D) is x_W plus
// less than 2^23, and the remainder
// R = 2^(64W) - D x_W < 2^(32(W+1)). R's top two words times x_1 estimate R/D to within
// 1 + 2^-8 from below: one compare-and-subtract settles it. Below 8 words R/D < 2^11, and
// the float product of those words and recip_float's r (below every value it estimates, by
// at most 2^-19 relative) does as well: short by under 2^11 2^-19 + 2^-18 < 1, the 2^-18 from
// D's lower words. All widths from 3 to 7 but 4 take it; beside it ptxas allocates the
// squaring loops of some 4-word kernels longer.
//
// Z marks words of D that are zero for every D of the caller (bit i for word i, never the
// top word): a candidate's fixed words, whose products the steps leave out. The remainder's
// product leaves them out for the Fermat shapes of J = 2 and 4 only, its correction's for
// J = 2, 3, 4 and 6: beside the shorter forms of the others ptxas allocates some of their
// kernels' squaring loops one or two instructions longer. NEGATE_LAST (see recip_step) is
// for the machine code only, for the same reason.
//
// zeros_where: the zero words Z where a product may leave them out, else none.
__host__ __device__ constexpr unsigned zeros_where(bool leave_out, unsigned Z) { return leave_out ? Z : 0u; }

template <int W, unsigned Z = 0, bool NEGATE_LAST = false>
__device__ __forceinline__ uint_words<W> barrett_mu(const uint_words<W>& d) {
  static_assert(!((Z >> (W - 1)) & 1u), "the top word of D is not zero");
  constexpr unsigned ZR = zeros_where(Z == barrett_fermat_zeros<2> || Z == barrett_fermat_zeros<4>, Z);
  constexpr unsigned ZD = zeros_where(ZR != 0 || Z == barrett_fermat_zeros<3> || Z == barrett_fermat_zeros<6>, Z);
  const float r = recip_float(d.d[W - 1]);
  const unsigned long long x1 = recip_start(d.d[W - 1], r);
  uint_words<W> v;
  uint_words<W + 1> rem;
  if constexpr (W == 1) {
    // R = -(D v) - D 2^32
    v.d[0] = (unsigned int)x1;
    rem = wide_sub<2>(wide_zero<2>(), wide_mul_lo<2>(d, v));
    rem.d[1] -= d.d[0];
  } else {
    // the last step from P words: with its e and z, D x_P = 2^(32(W+P)) - e - x_P and
    // x_W = x_P 2^(32(W-P)) + z, so R = (e + x_P) 2^(32(W-P)) - D z
    constexpr int P = recip_last_words(W);
    const recip_step_t<P, W> last =
        recip_step<W, P, W, Z, NEGATE_LAST>(d, recip_steps<W, 1, P, Z>(d, uint_words<1>{{(unsigned int)x1}}));
    v = last.v;
    uint_words<W + 1> ex = wide_zero<W + 1>();
    static_for<P + 1>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      ex.d[W - P + i] = last.ex.d[i];
    });
    rem = wide_sub<W + 1>(ex, recip_mul_lo<W + 1, ZR>(d, last.z));
  }
  const unsigned long long rem_hi = (unsigned long long)rem.d[W] << 32 | rem.d[W - 1];
  constexpr bool kFloatDelta = W == 3 || (W >= 5 && W <= 7);
  unsigned int delta = kFloatDelta ? __float2uint_rz(__fmul_rn(__ull2float_rn(rem_hi), r))
                                   : (unsigned int)__umul64hi(rem_hi, x1);
  if constexpr (ZD == 0)
    rem = wide_sub<W + 1>(rem, wide_mul_word<W>(d, delta));
  else
    rem = wide_sub<W + 1>(rem, wide_mul_lo<W + 1, ZD>(d, uint_words<1>{{delta}}));
  if (wide_sub_if_ge<W + 1>(rem, wide_resize<W + 1>(d))) delta++;
  // m = x_W + delta lies in [2^(32W), 2^(32W+1)): mu is its low W words
  uint_words<W> add = wide_zero<W>();
  add.d[0] = delta;
  return wide_add<W>(v, add);
}
