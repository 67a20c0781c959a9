// The batch engine on AVX-512 IFMA: eight exponentiations per vector, one in each
// 64-bit lane, in 52-bit limbs (vpmadd52luq/vpmadd52huq add the low and high halves of a
// 52x52-bit product to a 64-bit sum, so sums need no carry until the end of a product).
// Montgomery squaring with lazy reduction (values below 2q); the last step out of
// Montgomery form leaves the residue fully reduced, the very number the other engines give.
// Only the functions marked with the target attribute use the instructions, so the
// program still runs on CPUs without them; the layer calls them only when the CPU has them.
#include "cpu/arith_ifma.h"

#include <algorithm>

#include "cpu/batch_lanes.h"

#if VORN_HAVE_IFMA_ENGINE
#include <immintrin.h>

#define VORN_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))
#define VORN_IFMA_INLINE VORN_IFMA_TARGET __attribute__((always_inline)) inline

namespace vorn_cpu {
namespace {

using batch_lanes::u64;
constexpr int kLanes = 8;
constexpr int kLimbBits = 52;
constexpr u64 kLimbMask = ((u64)1 << kLimbBits) - 1;

template <int N, int V>
using lanes_t = batch_lanes::lanes_t<kLanes, N, V>;

// t = t * 2^(-52N) mod q for t of 2N limbs (the upper N the result), below 2q when t < 4q^2:
// limb i is cleared by m_i = t_i * mp (for F > 0, q = 1 mod 2^(52F) and m_i = -t_i), whose
// multiple of q is added from limb i on. The cleared limb's low 52 bits and those of m_i q_0
// add up to 0 or 2^52, so its carry comes from t_i alone, without waiting for the product;
// the two products that limb i+1 takes are summed apart, so that one multiply's latency, not
// two, lies between m_i and m_(i+1).
template <int N, int F, int V>
VORN_IFMA_INLINE void reduce(__m512i (&t)[V][2 * N], const __m512i (&q)[V][N], const __m512i (&mp)[V]) {
  const __m512i mask = _mm512_set1_epi64((long long)kLimbMask);
  const __m512i one = _mm512_set1_epi64(1);
#pragma GCC unroll 8
  for (int i = 0; i < N; i++) {
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) {
      const __m512i m = F > 0 ? _mm512_and_si512(_mm512_sub_epi64(_mm512_setzero_si512(), t[v][i]), mask)
                              : _mm512_madd52lo_epu64(_mm512_setzero_si512(), t[v][i], mp[v]);
      const __m512i high = _mm512_maskz_srli_epi64((__mmask8)0xff, t[v][i], kLimbBits);
      __m512i side = _mm512_mask_add_epi64(high, _mm512_test_epi64_mask(t[v][i], mask), high, one);
      if constexpr (N > 1 && F <= 1) side = _mm512_madd52lo_epu64(side, m, q[v][1]);
      if constexpr (F == 0) t[v][i + 1] = _mm512_madd52hi_epu64(t[v][i + 1], m, q[v][0]);
      t[v][i + 1] = _mm512_add_epi64(t[v][i + 1], side);
#pragma GCC unroll 8
      for (int j = std::max(F, 1); j < N; j++) {
        if (j >= 2) t[v][i + j] = _mm512_madd52lo_epu64(t[v][i + j], m, q[v][j]);
        t[v][i + j + 1] = _mm512_madd52hi_epu64(t[v][i + j + 1], m, q[v][j]);
      }
    }
  }
  // the result's limbs back to 52 bits each (the top one takes what is left: below 2q)
#pragma GCC unroll 8
  for (int j = N; j < 2 * N - 1; j++) {
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) {
      t[v][j + 1] = _mm512_add_epi64(t[v][j + 1], _mm512_maskz_srli_epi64((__mmask8)0xff, t[v][j], kLimbBits));
      t[v][j] = _mm512_and_si512(t[v][j], mask);
    }
  }
}

// a = a^2 * 2^(-52N) mod q, lazily (below 2q for a below 2q), for lanes whose mask bit is set
template <int N, int F, int V>
VORN_IFMA_INLINE void square(__m512i (&a)[V][N], const __m512i (&q)[V][N], const __m512i (&mp)[V],
                             const __mmask8 (&active)[V]) {
  __m512i t[V][2 * N];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++) {
#pragma GCC unroll 10
    for (int k = 0; k < 2 * N; k++) t[v][k] = _mm512_setzero_si512();
      // the products a_i a_j with i < j once, doubled, then the squares a_i^2
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) {
#pragma GCC unroll 8
      for (int j = i + 1; j < N; j++) {
        t[v][i + j] = _mm512_madd52lo_epu64(t[v][i + j], a[v][i], a[v][j]);
        t[v][i + j + 1] = _mm512_madd52hi_epu64(t[v][i + j + 1], a[v][i], a[v][j]);
      }
    }
#pragma GCC unroll 10
    for (int k = 1; k < 2 * N; k++) t[v][k] = _mm512_add_epi64(t[v][k], t[v][k]);
#pragma GCC unroll 8
    for (int i = 0; i < N; i++) {
      t[v][2 * i] = _mm512_madd52lo_epu64(t[v][2 * i], a[v][i], a[v][i]);
      t[v][2 * i + 1] = _mm512_madd52hi_epu64(t[v][2 * i + 1], a[v][i], a[v][i]);
    }
  }
  reduce<N, F, V>(t, q, mp);
#pragma GCC unroll 4
  for (int v = 0; v < V; v++)
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) a[v][j] = _mm512_mask_mov_epi64(a[v][j], active[v], t[v][N + j]);
}

// The squarings of one group, then the step out of Montgomery form.
template <int N, int F, int V>
VORN_IFMA_TARGET void run_group(lanes_t<N, V>& g) {
  __m512i a[V][N], q[V][N], mp[V], count[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++) {
    mp[v] = _mm512_load_si512(g.mp[v]);
    count[v] = _mm512_load_si512(g.count[v]);
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) {
      q[v][j] = _mm512_load_si512(g.q[v][j]);
      a[v][j] = _mm512_load_si512(g.a[v][j]);
    }
  }
  u64 fewest = 0, most = 0;
  batch_lanes::count_range(g, &fewest, &most);
  // all lanes square together as long as each has squarings left; then those that still have
  __mmask8 all[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++) all[v] = 0xff;
  for (u64 i = 0; i < fewest; i++) square<N, F, V>(a, q, mp, all);
  for (u64 i = fewest; i < most; i++) {
    __mmask8 active[V];
    const __m512i done = _mm512_set1_epi64((long long)i);
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) active[v] = _mm512_cmpgt_epu64_mask(count[v], done);
    square<N, F, V>(a, q, mp, active);
  }
  // times 1 out of Montgomery form: (a + m q) / 2^(52N) < q + 1 for a < 2q, and not q,
  // as no power of two is 0 modulo an odd q; so fully reduced
  __m512i t[V][2 * N];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++)
#pragma GCC unroll 10
    for (int k = 0; k < 2 * N; k++) t[v][k] = k < N ? a[v][k] : _mm512_setzero_si512();
  reduce<N, F, V>(t, q, mp);
#pragma GCC unroll 4
  for (int v = 0; v < V; v++)
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) _mm512_store_si512(g.a[v][j], t[v][N + j]);
}

// Groups of V vectors: two for the narrow widths, whose squarings are short chains that
// one vector leaves waiting on the multiplier's latency; one from 4 limbs on, where two
// would not fit the 32 vector registers.
// The engine as the lanes' bookkeeping runs it.
struct ifma_engine {
  static constexpr int bits = kLimbBits, lanes = kLanes, min_limbs = 1, max_limbs = 5;
  template <int N, int F>
  static constexpr int vectors = N <= 3 ? 2 : 1;
  template <int N, int F, int V>
  static void group(lanes_t<N, V>& g) {
    run_group<N, F, V>(g);
  }
};

}  // namespace

bool ifma_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

void ifma_run(batch_shape shape, const batch_entry* entries, unsigned count) {
  batch_lanes::run<ifma_engine>(shape, entries, count);
}

}  // namespace vorn_cpu

#else

namespace vorn_cpu {
bool ifma_supported() { return false; }
void ifma_run(batch_shape, const batch_entry*, unsigned) {}
}  // namespace vorn_cpu

#endif
