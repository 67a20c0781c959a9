// The lane bookkeeping the batch's SIMD engines share: a q and its start value cut into
// limbs of B bits, limb-major across the lanes of V vectors as the vector loads want them,
// and the residue put back together into 32-bit words. The engines differ only in the
// squaring they run over these lanes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "cpu/arith_batch.h"
#include "kernels/powmod_limbs64.h"

namespace vorn_cpu::batch_lanes {

using u64 = uint64_t;
constexpr int kMaxWords = batch_max_words;
constexpr int kWideLimbs = kMaxWords / 2;  // 64-bit limbs of the widest q
using wide_t = limbs64::num<kWideLimbs>;

// Limbs of B bits for q of `len` bits: enough that 4q < 2^(BN), which keeps the lazily
// reduced values (below 2q) valid inputs of the next Montgomery squaring.
constexpr int limbs_for(int len, int bits) { return (len + 2 + bits - 1) / bits; }

// The bits of the longest q of the batch: its limbs follow from that, not from the width,
// as the q of a kernel's class have nearly one length, often well below the width's top.
inline int longest_q(const batch_entry* entries, unsigned count, int words) {
  int len = 0;
  for (unsigned i = 0; i < count; i++) {
    int w = words;
    while (w > 1 && entries[i].q[w - 1] == 0) w--;
    const int here = 32 * w - __builtin_clz(entries[i].q[w - 1] | 1u);
    len = here > len ? here : len;
  }
  return len;
}

// The limbs of B bits known to be 1, 0, ... from q = 1 (mod 2^(32J)).
constexpr int fermat_limbs(int fermat_words, int bits) { return 32 * fermat_words / bits; }

// The lanes of one vector group of L lanes each: N limbs, V vectors. Each lane starts at
// 2^(2^t) in Montgomery form, 2^(2^t + bits N) mod q: a, or a doubled `doublings` times
// modulo q where a is 2^(2^t + bits N - doublings), a power below every lane's q.
template <int L, int N, int V>
struct lanes_t {
  alignas(64) u64 q[V][N][L];
  alignas(64) u64 a[V][N][L];   // the start, then the result
  alignas(64) u64 count[V][L];  // squarings to do
  unsigned doublings;
};

// q's 32-bit words as 64-bit limbs (the widest there is)
inline wide_t wide_of(const unsigned* w, int words) {
  // each limb formed in a register: or-ing words into a limb in memory chains every word
  // behind the store before it
  wide_t r;
  for (int i = 0; i < kWideLimbs; i++) {
    const u64 lo = 2 * i < words ? w[2 * i] : 0, hi = 2 * i + 1 < words ? w[2 * i + 1] : 0;
    r.d[i] = lo | hi << 32;
  }
  return r;
}

template <int B>
u64 bits_at(const wide_t& a, int pos) {
  const int i = pos / 64, s = pos % 64;
  if (i >= kWideLimbs) return 0;
  u64 v = a.d[i] >> s;
  if (s != 0 && i + 1 < kWideLimbs) v |= a.d[i + 1] << (64 - s);
  return v & (((u64)1 << B) - 1);
}

// (r * 2^64) mod d for r < d: the remainder of one division
inline u64 shift_limb_mod(u64 r, u64 d) {
#if defined(__x86_64__)
  u64 quot, rem;
  asm("divq %4" : "=a"(quot), "=d"(rem) : "a"((u64)0), "d"(r), "rm"(d) : "cc");
  return rem;
#else
  return (u64)(((unsigned __int128)r << 64) % d);
#endif
}

// 2^m mod q at the width q really has (pow2_mod needs a non-zero top limb); for q of one
// limb the division gives the remainder itself, without pow2_mod's normalising shifts
template <int M>
wide_t pow2_mod_any(unsigned m, const wide_t& q) {
  if constexpr (M > 1) {
    if (q.d[M - 1] == 0) return pow2_mod_any<M - 1>(m, q);
    return limbs64::resize<kWideLimbs>(limbs64::pow2_mod<M>(m, limbs64::resize<M>(q)));
  } else {
    u64 r = (u64)1 << (m % 64);
    if (r >= q.d[0]) r %= q.d[0];
    for (unsigned i = 0; i < m / 64; i++) r = shift_limb_mod(r, q.d[0]);
    wide_t out{};
    out.d[0] = r;
    return out;
  }
}

// The fewest and the most squarings a lane of the group has to do: all lanes square
// together up to the fewest, then only those with squarings left.
template <int L, int N, int V>
void count_range(const lanes_t<L, N, V>& g, u64* fewest, u64* most) {
  *fewest = ~(u64)0;
  *most = 0;
  for (int v = 0; v < V; v++)
    for (int l = 0; l < L; l++) {
      *fewest = g.count[v][l] < *fewest ? g.count[v][l] : *fewest;
      *most = g.count[v][l] > *most ? g.count[v][l] : *most;
    }
}

// The bits of q (at least 2: q >= 3).
inline unsigned length_of(const wide_t& q) {
  unsigned top = kWideLimbs - 1;
  while (top > 0 && q.d[top] == 0) top--;
  return 64 * top + 64 - limbs64::clz64(q.d[top]);
}

// Lane l of the group: q's limbs. Returns q's bits.
template <int B, int L, int N, int V>
unsigned load_q(lanes_t<L, N, V>& g, int v, int l, const wide_t& q) {
  for (int j = 0; j < N; j++) g.q[v][j][l] = bits_at<B>(q, B * j);
  return length_of(q);
}

// The limb steps of the long division that gives 2^m mod q for q of len bits.
inline unsigned division_steps(unsigned m, unsigned len) { return m < len ? 0 : (m - len + 64) / 64; }

// Lane l's start by a long division, and the squarings after it. A squaring here costs a
// lane a few cycles, a step of the division tens: t is the largest that needs no more steps
// than t = 0, and 2^(2^t) stays below q (a smaller t, not a larger one, where both apply).
template <int B, int L, int N, int V>
void divided_start(lanes_t<L, N, V>& g, int v, int l, const wide_t& q, unsigned len, unsigned e) {
  unsigned t = 31u - (unsigned)__builtin_clz(len - 1u);
  if (t > e) t = e;
  const unsigned fewest_steps = division_steps(1 + B * N, len);
  while (t > 0 && division_steps((1u << t) + B * N, len) > fewest_steps) t--;
  const wide_t start = pow2_mod_any<kWideLimbs>((1u << t) + B * N, q);
  for (int j = 0; j < N; j++) g.a[v][j][l] = bits_at<B>(start, B * j);
  g.count[v][l] = e - t;
}

template <int B, int L, int N, int V>
void store_lane(const lanes_t<L, N, V>& g, int v, int l, const batch_entry& en, int words) {
  // unrolled, so that the limbs are put together in registers
  wide_t r{};
#pragma GCC unroll 16
  for (int j = 0; j < N; j++) {
    const int pos = B * j, i = pos / 64, s = pos % 64;
    if (i >= kWideLimbs) break;
    r.d[i] |= g.a[v][j][l] << s;
    if (s != 0 && s + B > 64 && i + 1 < kWideLimbs) r.d[i + 1] |= g.a[v][j][l] >> (64 - s);
  }
#pragma GCC unroll 8
  for (int i = 0; i < kMaxWords; i++)
    if (i < words) en.r[i] = (unsigned)(r.d[i / 2] >> (32 * (i % 2)));
}

// The entries in groups of V*L lanes, each group run by `run` (the engine's squarings);
// lanes past the last entry repeat the first one, and are not stored. The group's start is
// doubled where that takes at most max_doublings, else divided.
template <int B, int L, int N, int V, typename Run>
void run_entries(int words, const batch_entry* entries, unsigned count, unsigned max_doublings, Run run) {
  constexpr unsigned per_group = V * L;
  for (unsigned first = 0; first < count; first += per_group) {
    lanes_t<L, N, V> g;
    const unsigned here = count - first < per_group ? count - first : per_group;
    unsigned shortest = ~0u, least_e = ~0u;
    for (unsigned s = 0; s < per_group; s++) {
      const batch_entry& en = entries[first + (s < here ? s : 0)];
      shortest = std::min(shortest, load_q<B, L, N, V>(g, (int)(s / L), (int)(s % L), wide_of(en.q, words)));
      least_e = std::min(least_e, en.e);
    }
    // Doubled up from 2^(shortest - 1) to 2^(2^t + BN) with t = 1 (a larger t saves a
    // squaring for more doublings than it costs) where that takes few doublings; otherwise
    // divided lane by lane.
    const unsigned t = std::min(1u, least_e), doublings = (1u << t) + B * N - (shortest - 1);
    g.doublings = doublings <= max_doublings ? doublings : 0;
    for (unsigned s = 0; s < per_group; s++) {
      const int v = (int)(s / L), l = (int)(s % L);
      const batch_entry& en = entries[first + (s < here ? s : 0)];
      if (g.doublings == 0) {
        const wide_t q = wide_of(en.q, words);
        divided_start<B, L, N, V>(g, v, l, q, length_of(q), en.e);
        continue;
      }
      for (int j = 0; j < N; j++) g.a[v][j][l] = (shortest - 1) / B == (unsigned)j ? (u64)1 << ((shortest - 1) % B) : 0;
      g.count[v][l] = en.e - t;
    }
    run(g);
    for (unsigned s = 0; s < here; s++)
      store_lane<B, L, N, V>(g, (int)(s / L), (int)(s % L), entries[first + s], words);
  }
}

// The batch on engine E (its limbs' bits, lanes per vector, range of limbs, vectors per
// group and the group's squarings): the limbs from the batch's longest q (E::min_limbs to
// E::max_limbs), the known limbs F of a Fermat q (q = 1 mod 2^(32J): limbs 1, 0, ...; three
// take the multiplies off the reduction's chain, more would save only a few products) and
// the engine's vectors per group for them, as template arguments of E::group.
template <typename E, int N = E::min_limbs>
void run_limbs(int limbs, batch_shape shape, const batch_entry* entries, unsigned count) {
  if constexpr (N < E::max_limbs) {
    if (limbs > N) return run_limbs<E, N + 1>(limbs, shape, entries, count);
  }
  const auto go = [&](auto known) {
    constexpr int F = decltype(known)::value, V = E::template vectors<N, F>;
    run_entries<E::bits, E::lanes, N, V>(shape.words, entries, count, E::template start_doublings<N>,
                                         [](lanes_t<E::lanes, N, V>& g) { E::template group<N, F, V>(g); });
  };
  const int f = fermat_limbs(shape.fermat_words, E::bits);
  if constexpr (N > 3) {
    if (f >= 3) return go(std::integral_constant<int, 3>{});
  }
  if constexpr (N > 2) {
    if (f == 2) return go(std::integral_constant<int, 2>{});
  }
  if constexpr (N > 1) {
    if (f >= 1) return go(std::integral_constant<int, 1>{});
  }
  go(std::integral_constant<int, 0>{});
}

template <typename E>
void run(batch_shape shape, const batch_entry* entries, unsigned count) {
  run_limbs<E>(limbs_for(longest_q(entries, count, shape.words), E::bits), shape, entries, count);
}

}  // namespace vorn_cpu::batch_lanes
