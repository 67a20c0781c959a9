// The AVX2 engine's arithmetic: four exponentiations per vector, one in each 64-bit lane,
// in 29-bit limbs. mul32 (vpmuludq) multiplies the low 32 bits of each lane into 64, so a
// 29x29-bit product leaves six bits of headroom: a column of a square plus its reduction
// (at most 18 products at 9 limbs) sums without carries until the end. 29 bits is the
// widest limb with that room, and the fewest limbs (9) for 8 words with 4q below 2^(29N).
// Montgomery squaring with lazy reduction (values below 2q). Written over O, the record
// of lane operations (the instructions in arith_avx2.cpp, a scalar model in lane_model.h).
#pragma once

#include <algorithm>
#include <cstdint>

namespace vorn_cpu {

template <class O>
struct avx2_arith {
  using ops = O;
  using vec = typename O::vec;
  static constexpr int bits = 29, min_limbs = 2, max_limbs = 9;
  static constexpr uint64_t limb_mask = ((uint64_t)1 << bits) - 1;
  // Vectors per group, measured per limb count (bench/engine_bench.cpp): each limb of the
  // reduction waits on the multiplier's latency, so narrow numbers want four vectors in
  // flight (more gain nothing); from 6 limbs, or 5 with the short chain of a Fermat q's
  // known limbs, two; one for a Fermat q from 8 limbs, where a second vector's loads cost
  // more than its overlap gives.
  template <int N, int F>
  static constexpr int vectors = N <= 4 || (N == 5 && F == 0) ? 4 : N <= 7 || F == 0 ? 2 : 1;

  // t = a^2 in 2N column sums: the products a_i a_j with i < j once, against 2 a_j (30
  // bits still fit the multiplier)
  template <int N, int V>
  static void product(const vec (&a)[V][N], vec (&t)[V][2 * N]) {
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) {
#pragma GCC unroll 18
      for (int k = 0; k < 2 * N; k++) t[v][k] = O::zero();
      vec twice[N];
#pragma GCC unroll 9
      for (int j = 0; j < N; j++) twice[j] = O::add(a[v][j], a[v][j]);
#pragma GCC unroll 9
      for (int i = 0; i < N; i++) {
        t[v][2 * i] = O::add(t[v][2 * i], O::mul32(a[v][i], a[v][i]));
#pragma GCC unroll 9
        for (int j = i + 1; j < N; j++) t[v][i + j] = O::add(t[v][i + j], O::mul32(a[v][i], twice[j]));
      }
    }
  }

  // t = t * 2^(-29N) mod q for t of 2N column sums (the upper N the result), below 2q when
  // t < 4q^2: limb i is cleared by m_i = t_i * mp (for F > 0, q = 1 mod 2^(29F) and
  // m_i = -t_i, no multiply), whose multiple of q is added from limb i on; the cleared limb
  // leaves only its carry. The low 32 bits of t_i give m_i's 29 (mul32 reads no more).
  template <int N, int F, int V>
  static void reduce(vec (&t)[V][2 * N], const vec (&q)[V][N], const vec (&mp)[V]) {
    const vec mask = O::splat(limb_mask);
#pragma GCC unroll 9
    for (int i = 0; i < N; i++) {
#pragma GCC unroll 4
      for (int v = 0; v < V; v++) {
        const vec m = F > 0 ? O::bit_and(O::sub(O::zero(), t[v][i]), mask) : O::bit_and(O::mul32(t[v][i], mp[v]), mask);
        const vec cleared = O::add(t[v][i], F > 0 ? m : O::mul32(m, q[v][0]));
        t[v][i + 1] = O::add(t[v][i + 1], O::template shift_right<bits>(cleared));
#pragma GCC unroll 9
        for (int j = std::max(F, 1); j < N; j++) t[v][i + j] = O::add(t[v][i + j], O::mul32(m, q[v][j]));
      }
    }
    // the result's limbs back to 29 bits each (the top one takes what is left: below 2q)
#pragma GCC unroll 9
    for (int j = N; j < 2 * N - 1; j++) {
#pragma GCC unroll 4
      for (int v = 0; v < V; v++) {
        t[v][j + 1] = O::add(t[v][j + 1], O::template shift_right<bits>(t[v][j]));
        t[v][j] = O::bit_and(t[v][j], mask);
      }
    }
  }
};

}  // namespace vorn_cpu
