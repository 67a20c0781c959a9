// The part of the batch engines that is the same whatever their limbs: the squarings of
// one group of lanes, then the step out of Montgomery form. It is written over an
// engine's arithmetic A (A::product, the 2N-limb square, and A::reduce, the Montgomery
// reduction), which is written over A::ops, the record of lane operations: the
// instructions, or a scalar model of them that follows their definitions (lane_model.h),
// so the engine's logic runs, and is tested, on every machine.
//
// The real engines include this inside a region compiled for their instructions
// (target_region.h), so every function here has the target of the operations it passes
// vectors to, and call run_group from a function with `flatten`, which inlines all of it.
#pragma once

#include "cpu/batch_lanes.h"

namespace vorn_cpu::lane_driver {

using batch_lanes::u64;

// a = a^2 * 2^(-bits N) mod q, lazily (below 2q for a below 2q), in the lanes `active` has
template <class A, int N, int F, int V>
inline void square(typename A::ops::vec (&a)[V][N], const typename A::ops::vec (&q)[V][N],
                   const typename A::ops::vec (&mp)[V], const typename A::ops::mask (&active)[V]) {
  using O = typename A::ops;
  typename O::vec t[V][2 * N];
  A::template product<N, V>(a, t);
  A::template reduce<N, F, V>(t, q, mp);
#pragma GCC unroll 4
  for (int v = 0; v < V; v++)
#pragma GCC unroll 9
    for (int j = 0; j < N; j++) a[v][j] = O::select(active[v], t[v][N + j], a[v][j]);
}

// -q^(-1) mod 2^bits from q's low limb: Newton's steps x(2 - qx) from x = q, right to
// 3 bits for odd q, twice as many bits each step
template <class A>
inline typename A::ops::vec neg_inverse(typename A::ops::vec q0) {
  using O = typename A::ops;
  const typename O::vec mask = O::splat(A::limb_mask), two = O::splat(2);
  typename O::vec x = q0;
  for (int good = 3; good < A::bits; good *= 2)
    x = A::low_product(x, O::bit_and(O::sub(two, A::low_product(q0, x)), mask));
  return O::bit_and(O::sub(O::zero(), x), mask);
}

// a = 2a mod q for a < q, in limbs of `bits`: 2a and 2a - q side by side, carries and
// borrows rippled up, and 2a kept where 2a - q went below zero. 2a < 2^(bits N - 1), so
// nothing carries out of the top limb.
template <class A, int N, int V>
inline void double_mod(typename A::ops::vec (&a)[V][N], const typename A::ops::vec (&q)[V][N]) {
  using O = typename A::ops;
  using vec = typename O::vec;
  const vec mask = O::splat(A::limb_mask), zero = O::zero();
#pragma GCC unroll 4
  for (int v = 0; v < V; v++) {
    vec carry = zero, borrow = zero, less[N];
#pragma GCC unroll 9
    for (int j = 0; j < N; j++) {
      const vec x = O::add(O::add(a[v][j], a[v][j]), carry);
      carry = O::template shift_right<A::bits>(x);
      a[v][j] = O::bit_and(x, mask);
      const vec y = O::sub(O::sub(a[v][j], q[v][j]), borrow);
      borrow = O::template shift_right<63>(y);
      less[j] = O::bit_and(y, mask);
    }
    const typename O::mask keep = O::above(borrow, zero);
#pragma GCC unroll 9
    for (int j = 0; j < N; j++) a[v][j] = O::select(keep, a[v][j], less[j]);
  }
}

template <class A, int N, int F, int V>
inline void run_group(batch_lanes::lanes_t<A::ops::lanes, N, V>& g) {
  using O = typename A::ops;
  using vec = typename O::vec;
  using mask = typename O::mask;
  vec a[V][N], q[V][N], mp[V], count[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++) {
    count[v] = O::load(g.count[v]);
#pragma GCC unroll 9
    for (int j = 0; j < N; j++) {
      q[v][j] = O::load(g.q[v][j]);
      a[v][j] = O::load(g.a[v][j]);
    }
    mp[v] = neg_inverse<A>(q[v][0]);
  }
  for (unsigned i = 0; i < g.doublings; i++) double_mod<A, N, V>(a, q);
  u64 fewest = 0, most = 0;
  batch_lanes::count_range(g, &fewest, &most);
  // all lanes square together as long as each has squarings left; then those that still have
  mask all[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++) all[v] = O::all();
  for (u64 i = 0; i < fewest; i++) square<A, N, F, V>(a, q, mp, all);
  for (u64 i = fewest; i < most; i++) {
    mask active[V];
    const vec done = O::splat(i);
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) active[v] = O::above(count[v], done);
    square<A, N, F, V>(a, q, mp, active);
  }
  // times 1 out of Montgomery form: (a + m q) / 2^(bits N) < q + 1 for a < 2q, and not q,
  // as no power of two is 0 modulo an odd q; so fully reduced
  vec t[V][2 * N];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++)
#pragma GCC unroll 18
    for (int k = 0; k < 2 * N; k++) t[v][k] = k < N ? a[v][k] : O::zero();
  A::template reduce<N, F, V>(t, q, mp);
#pragma GCC unroll 4
  for (int v = 0; v < V; v++)
#pragma GCC unroll 9
    for (int j = 0; j < N; j++) O::store(g.a[v][j], t[v][N + j]);
}

// The engine as the lanes' bookkeeping (batch_lanes::run) takes it, from the arithmetic's
// limbs and vectors per group and a group function G::run<N, F, V>: the real engines'
// carries their target attribute.
template <class A, class G>
struct engine {
  static constexpr int bits = A::bits, lanes = A::ops::lanes, min_limbs = A::min_limbs, max_limbs = A::max_limbs;
  template <int N, int F>
  static constexpr int vectors = A::template vectors<N, F>;
  template <int N>
  static constexpr unsigned start_doublings = A::template start_doublings<N>;
  template <int N, int F, int V>
  static void group(batch_lanes::lanes_t<lanes, N, V>& g) {
    G::template run<N, F, V>(g);
  }
};

}  // namespace vorn_cpu::lane_driver
