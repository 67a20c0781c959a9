// The exponentiation 2^(2^e) mod q for the host compiler in 64-bit limbs: Montgomery
// squaring by product scanning, 64x64->128 multiplies into a three-limb column sum (a
// quarter of the multiplies of the 32-bit word code, and no emulated carry flag). The
// result is fully reduced, so it is the very number the word code computes.
#pragma once

#include <cstdint>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "device/gpu.h"
#include "kernels/arith_generic.cuh"
#include "kernels/int_types.h"

namespace limbs64 {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Fixed-width unsigned integer of 64-bit limbs, least significant limb first.
template <int N>
struct num {
  u64 d[N];
};

template <int R, int N>
__forceinline__ num<R> resize(const num<N>& a) {
  num<R> r;
  static_for<R>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    if constexpr (i < N)
      r.d[i] = a.d[i];
    else
      r.d[i] = 0;
  });
  return r;
}

inline unsigned clz64(u64 a) { return a == 0 ? 64u : (unsigned)__builtin_clzll(a); }

// -q0^-1 mod 2^64 for odd q0. (3*q0) ^ 2 is the inverse modulo 2^5, and each Newton
// step doubles the number of correct low bits.
inline u64 neg_inverse(u64 q0) {
  u64 x = (3 * q0) ^ 2;
  for (int i = 0; i < 4; i++) x *= 2 - q0 * x;
  return 0 - x;
}

// floor((hi * 2^64 + lo) / d) for hi < d
inline u64 div_2by1(u64 hi, u64 lo, u64 d) {
#if defined(__x86_64__)
  u64 quot, rem;
  asm("divq %4" : "=a"(quot), "=d"(rem) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  return quot;
#else
  return (u64)((((u128)hi << 64) | lo) / d);
#endif
}

// a << s and a >> s for a run-time 0 <= s <= 63
template <int N>
__forceinline__ num<N> shl(const num<N>& a, unsigned s) {
  num<N> r;
  static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    if constexpr (i == 0)
      r.d[0] = a.d[0] << s;
    else
      r.d[i] = (u64)((((u128)a.d[i] << 64) | a.d[i - 1]) << s >> 64);
  });
  return r;
}
template <int N>
__forceinline__ num<N> shr(const num<N>& a, unsigned s) {
  num<N> r;
  static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    if constexpr (i == N - 1)
      r.d[i] = a.d[i] >> s;
    else
      r.d[i] = (u64)((((u128)a.d[i + 1] << 64) | a.d[i]) >> s);
  });
  return r;
}

// (r * 2^64) mod v for r < v and v with its top bit set: one digit of a long division,
// the digit estimated from the two top limbs (at most 2 too large, then added back).
template <int N>
inline num<N> shift_limb_mod(const num<N>& r, const num<N>& v) {
  const u64 top = r.d[N - 1];
  const u64 next = N > 1 ? r.d[N > 1 ? N - 2 : 0] : 0;
  const u64 digit = top >= v.d[N - 1] ? ~(u64)0 : div_2by1(top, next, v.d[N - 1]);
  // u = r * 2^64 - digit * v over N+1 limbs; borrow says it went below zero
  num<N + 1> u;
  u64 mc = 0, br = 0;
  static_for<N + 1>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    u64 p;
    if constexpr (i < N) {
      const u128 m = (u128)digit * v.d[i] + mc;
      p = (u64)m;
      mc = (u64)(m >> 64);
    } else {
      p = mc;
    }
    const u64 x = i == 0 ? 0 : r.d[i > 0 ? i - 1 : 0];
    const u128 d = (u128)x - p - br;
    u.d[i] = (u64)d;
    br = (u64)(d >> 64) & 1;
  });
  while (br) {
    u64 c = 0;
    static_for<N + 1>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      const u128 s = (u128)u.d[i] + (i < N ? v.d[i < N ? i : 0] : 0) + c;
      u.d[i] = (u64)s;
      c = (u64)(s >> 64);
    });
    br = c ? 0 : 1;  // the carry out of the top limb cancels the borrow
  }
  return resize<N>(u);
}

// 2^m mod q for q with a non-zero top limb: the power is shifted into the normalised
// divisor's range and brought down a limb at a time.
template <int N>
inline num<N> pow2_mod(unsigned m, const num<N>& q) {
  const unsigned s = clz64(q.d[N - 1]);
  const num<N> v = shl<N>(q, s);
  const unsigned big = m + s;  // 2^big mod (q << s) = (2^m mod q) << s
  // start at 2^b with b <= 64N - 1, below v (v is no power of two), and k limb steps to go
  const unsigned k = big > 64 * N - 1 ? (big - (64 * N - 1) + 63) / 64 : 0;
  const unsigned b = big - 64 * k;
  num<N> r;
  static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    r.d[i] = (b >> 6) == (unsigned)i ? (u64)1 << (b & 63) : 0;
  });
  for (unsigned i = 0; i < k; i++) r = shift_limb_mod<N>(r, v);
  return shr<N>(r, s);
}

// A column sum of the product scanning below: three limbs, c0 lowest.
struct column_t {
  u64 c0, c1, c2;
};

// col += x (one limb). The sums are early-clobber operands: the compiler may otherwise
// give an input that happens to hold the same value the register of a sum.
__forceinline__ void column_add(column_t& col, u64 x) {
#if defined(__x86_64__)
  asm("addq %3, %0\n\tadcq $0, %1\n\tadcq $0, %2" : "+&r"(col.c0), "+&r"(col.c1), "+&r"(col.c2) : "r"(x) : "cc");
#else
  const u128 s = (u128)col.c0 + x;
  col.c0 = (u64)s;
  const u128 s1 = (u128)col.c1 + (u64)(s >> 64);
  col.c1 = (u64)s1;
  col.c2 += (u64)(s1 >> 64);
#endif
}

// col += times * a * b (times 1 or 2). The carry chain is written out for x86-64,
// where the compiler would pass each carry through a register of its own.
template <int TIMES>
__forceinline__ void column_mac(column_t& col, u64 a, u64 b) {
  const u128 p = (u128)a * b;
  const u64 lo = (u64)p, hi = (u64)(p >> 64);
#if defined(__x86_64__)
  if constexpr (TIMES == 2)
    asm("addq %3, %0\n\tadcq %4, %1\n\tadcq $0, %2\n\taddq %3, %0\n\tadcq %4, %1\n\tadcq $0, %2"
        : "+&r"(col.c0), "+&r"(col.c1), "+&r"(col.c2)
        : "r"(lo), "r"(hi)
        : "cc");
  else
    asm("addq %3, %0\n\tadcq %4, %1\n\tadcq $0, %2"
        : "+&r"(col.c0), "+&r"(col.c1), "+&r"(col.c2)
        : "r"(lo), "r"(hi)
        : "cc");
#else
  for (int n = 0; n < TIMES; n++) {
    const u128 s = (u128)col.c0 + lo;
    col.c0 = (u64)s;
    const u128 s1 = (u128)col.c1 + hi + (u64)(s >> 64);
    col.c1 = (u64)s1;
    col.c2 += (u64)(s1 >> 64);
  }
#endif
}

// r - q when r >= q or a carry sits above r (the value is then below 2q), else r.
template <int N>
__forceinline__ num<N> subtract_once(const num<N>& r, u64 carry, const num<N>& q) {
  num<N> d;
#if defined(__x86_64__)
  unsigned char borrow = 0;  // the intrinsic keeps the chain in the flag register
  static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    unsigned long long x;
    borrow = _subborrow_u64(borrow, r.d[i], q.d[i], &x);
    d.d[i] = x;
  });
  const u64 br = borrow;
#else
  u64 br = 0;
  static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    const u128 x = (u128)r.d[i] - q.d[i] - br;
    d.d[i] = (u64)x;
    br = (u64)(x >> 64) & 1;
  });
#endif
  // a mask, not a branch or a select: those make the compiler's jump threading take minutes
  const u64 take = 0 - (u64)((carry | (br ^ 1)) != 0);
  num<N> out;
  static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    out.d[i] = (d.d[i] & take) | (r.d[i] & ~take);
  });
  return out;
}

// Montgomery product a*b * 2^(-64N) mod q (SQUARE: b = a, the cross products once and
// doubled) in one pass over the columns: column k gathers the products of a and b and of
// the reduction multipliers m and q whose limb indices add up to k; m_k clears column k
// for k < N, and the columns from N on are the result. For a, b < q the value is below
// 2q and one conditional subtraction brings it below q; LAZY leaves it below 2q, which
// stays so when q < 2^(64N) / 4 and a, b < 2q. F > 0: q = 1 (mod 2^(64F)), so mp = -1
// and the products with q's low F limbs (1, 0, ...) vanish.
template <int N, int F, bool SQUARE, bool LAZY>
__forceinline__ num<N> mont_mul(const num<N>& a, const num<N>& b, const num<N>& q, u64 mp) {
  column_t col{0, 0, 0};
  num<N> m, r;
  static_for<2 * N>([&](auto k_) VORN_UNROLLED_BODY {
    constexpr int k = decltype(k_)::value;
    // products of a and b in column k
    static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      constexpr int j = k - i;
      if constexpr (j >= 0 && j < N) {
        if constexpr (!SQUARE)
          column_mac<1>(col, a.d[i], b.d[j < N && j >= 0 ? j : 0]);
        else if constexpr (i < j)
          column_mac<2>(col, a.d[i], a.d[j < N && j >= 0 ? j : 0]);
        else if constexpr (i == j)
          column_mac<1>(col, a.d[i], a.d[i]);
      }
    });
    // products of m and q in column k, but for m_k * q_0
    static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      constexpr int j = k - i;
      if constexpr (i < N && i < k && j >= 1 && j < N && j >= F) column_mac<1>(col, m.d[i], q.d[j < N ? j : 0]);
    });
    if constexpr (k < N) {
      if constexpr (F > 0) {
        m.d[k] = 0 - col.c0;
        column_add(col, m.d[k]);
      } else {
        m.d[k] = col.c0 * mp;
        column_mac<1>(col, m.d[k], q.d[0]);
      }
    } else {
      r.d[k - N] = col.c0;
    }
    col = column_t{col.c1, col.c2, 0};
  });
  if constexpr (LAZY)
    return r;
  else
    return subtract_once<N>(r, col.c0, q);
}

// r = 2^(2^e) mod q for odd q >= 3; F as for mont_mul. A function of its own, called
// once per candidate: inlined into the kernels, it would make their bodies too large for
// the compiler to handle in reasonable time, for no speed gained.
template <int N, int F>
__attribute__((noinline)) num<N> pow2_pow2_mod(const num<N>& q, unsigned e) {
  if constexpr (N > 1) {
    if (q.d[N - 1] == 0) return resize<N>(pow2_pow2_mod<N - 1, (F < N - 2 ? F : N - 2)>(resize<N - 1>(q), e));
  }
  // start at 2^(2^t), the largest such power below q (q has len bits, 2^t <= len - 1)
  const unsigned len = 64 * N - clz64(q.d[N - 1]);
  const unsigned t = 31u - (unsigned)__builtin_clz(len - 1u);
  if (e <= t) {
    num<N> r;
    const unsigned b = 1u << e;
    static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
      constexpr int i = decltype(i_)::value;
      r.d[i] = (b >> 6) == (unsigned)i ? (u64)1 << (b & 63) : 0;
    });
    return r;
  }
  const u64 mp = F > 0 ? ~(u64)0 : neg_inverse(q.d[0]);
  // 2^(2^t) in Montgomery form, 2^(2^t) * 2^(64N) mod q
  num<N> a = pow2_mod<N>((1u << t) + 64 * N, q);
  if (q.d[N - 1] >> 62 == 0) {
    for (unsigned i = t; i < e; i++) a = mont_mul<N, F, true, true>(a, a, q, mp);
  } else {
    for (unsigned i = t; i < e; i++) a = mont_mul<N, F, true, false>(a, a, q, mp);
  }
  // out of Montgomery form (times 1), fully reduced: a * 2^(-64N) < q + 1 for a < 2q, and
  // not q itself, as no power of two is 0 modulo an odd q
  return mont_mul<N, F, false, false>(a, resize<N>(num<1>{{1}}), q, mp);
}

// The same on W 32-bit words; J > 0 for q = 1 (mod 2^(32J)).
template <int W, int J>
inline uint_words<W> pow2_pow2_mod_words(const uint_words<W>& q, unsigned e) {
  constexpr int N = (W + 1) / 2;
  num<N> ql;
  static_for<N>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    ql.d[i] = q.d[2 * i];
    if constexpr (2 * i + 1 < W) ql.d[i] |= (u64)q.d[2 * i + 1] << 32;
  });
  const num<N> r = pow2_pow2_mod<N, (J / 2 < N - 1 ? J / 2 : N - 1)>(ql, e);
  uint_words<W> out;
  static_for<W>([&](auto i_) VORN_UNROLLED_BODY {
    constexpr int i = decltype(i_)::value;
    out.d[i] = (unsigned)(r.d[i / 2] >> (32 * (i % 2)));
  });
  return out;
}

}  // namespace limbs64
