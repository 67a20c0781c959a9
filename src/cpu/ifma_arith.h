// The IFMA engine's arithmetic: eight exponentiations per vector, one in each 64-bit
// lane, in 52-bit limbs (madd52lo/madd52hi add the low and high halves of a 52x52-bit
// product to a 64-bit sum, so sums need no carry until the end of a product).
// Montgomery squaring with lazy reduction (values below 2q). Written over O, the record
// of lane operations (the instructions in arith_ifma.cpp, a scalar model in lane_model.h).
#pragma once

#include <algorithm>
#include <cstdint>

namespace vorn_cpu {

template <class O>
struct ifma_arith {
  using ops = O;
  using vec = typename O::vec;
  static constexpr int bits = 52, min_limbs = 1, max_limbs = 5;
  static constexpr uint64_t limb_mask = ((uint64_t)1 << bits) - 1;
  // Groups of two vectors for the narrow widths, whose squarings are short chains that
  // one vector leaves waiting on the multiplier's latency; one from 4 limbs on, where two
  // would not fit the 32 vector registers.
  template <int N, int F>
  static constexpr int vectors = N <= 3 ? 2 : 1;

  // The most doublings that start a group faster than a long division per lane: as for
  // the AVX2 engine at the same bits (not measured: no machine here has the instructions).
  template <int N>
  static constexpr unsigned start_doublings = N <= 2 ? 24 / N : 0;

  // the low 52 bits of a b
  static vec low_product(vec a, vec b) { return O::madd52lo(O::zero(), a, b); }

  // t = a^2 in 2N limbs: the products a_i a_j with i < j once, doubled, then the squares
  template <int N, int V>
  static void product(const vec (&a)[V][N], vec (&t)[V][2 * N]) {
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) {
#pragma GCC unroll 10
      for (int k = 0; k < 2 * N; k++) t[v][k] = O::zero();
#pragma GCC unroll 8
      for (int i = 0; i < N; i++) {
#pragma GCC unroll 8
        for (int j = i + 1; j < N; j++) {
          t[v][i + j] = O::madd52lo(t[v][i + j], a[v][i], a[v][j]);
          t[v][i + j + 1] = O::madd52hi(t[v][i + j + 1], a[v][i], a[v][j]);
        }
      }
#pragma GCC unroll 10
      for (int k = 1; k < 2 * N; k++) t[v][k] = O::add(t[v][k], t[v][k]);
#pragma GCC unroll 8
      for (int i = 0; i < N; i++) {
        t[v][2 * i] = O::madd52lo(t[v][2 * i], a[v][i], a[v][i]);
        t[v][2 * i + 1] = O::madd52hi(t[v][2 * i + 1], a[v][i], a[v][i]);
      }
    }
  }

  // t = t * 2^(-52N) mod q for t of 2N limbs (the upper N the result), below 2q when
  // t < 4q^2: limb i is cleared by m_i = t_i * mp (for F > 0, q = 1 mod 2^(52F) and
  // m_i = -t_i), whose multiple of q is added from limb i on. The cleared limb's low 52
  // bits and those of m_i q_0 add up to 0 or 2^52, so its carry comes from t_i alone,
  // without waiting for the product; the two products that limb i+1 takes are summed
  // apart, so that one multiply's latency, not two, lies between m_i and m_(i+1).
  template <int N, int F, int V>
  static void reduce(vec (&t)[V][2 * N], const vec (&q)[V][N], const vec (&mp)[V]) {
    const vec mask = O::splat(limb_mask);
    const vec one = O::splat(1);
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) {
#pragma GCC unroll 4
      for (int v = 0; v < V; v++) {
        const vec m = F > 0 ? O::bit_and(O::sub(O::zero(), t[v][i]), mask) : O::madd52lo(O::zero(), t[v][i], mp[v]);
        const vec high = O::template shift_right<bits>(t[v][i]);
        vec side = O::add_where(O::test(t[v][i], mask), high, one);
        if constexpr (N > 1 && F <= 1) side = O::madd52lo(side, m, q[v][1]);
        if constexpr (F == 0) t[v][i + 1] = O::madd52hi(t[v][i + 1], m, q[v][0]);
        t[v][i + 1] = O::add(t[v][i + 1], side);
#pragma GCC unroll 8
        for (int j = std::max(F, 1); j < N; j++) {
          if (j >= 2) t[v][i + j] = O::madd52lo(t[v][i + j], m, q[v][j]);
          t[v][i + j + 1] = O::madd52hi(t[v][i + j + 1], m, q[v][j]);
        }
      }
    }
    // the result's limbs back to 52 bits each (the top one takes what is left: below 2q)
#pragma GCC unroll 8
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
