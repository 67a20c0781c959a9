// The batch engine on AVX2: four exponentiations per vector, one in each 64-bit lane, in
// 29-bit limbs. vpmuludq multiplies the low 32 bits of each lane into 64, so a 29x29-bit
// product leaves six bits of headroom: a column of a square plus its reduction (at most
// 18 products at 9 limbs) sums without carries until the end. 29 bits is the widest limb
// with that room, and the fewest limbs (9) for 8 words with 4q below 2^(29N).
// Montgomery squaring with lazy reduction (values below 2q); the last step out of
// Montgomery form leaves the residue fully reduced, the very number the other engines give.
// Only the functions marked with the target attribute use the instructions, so the
// program still runs on CPUs without them; the layer calls them only when the CPU has them.
#include "cpu/arith_avx2.h"

#include <algorithm>

#include "cpu/batch_lanes.h"

#if VORN_HAVE_AVX2_ENGINE
#include <immintrin.h>

#define VORN_AVX2_TARGET __attribute__((target("avx2")))
#define VORN_AVX2_INLINE VORN_AVX2_TARGET __attribute__((always_inline)) inline

namespace vorn_cpu {
namespace {

using batch_lanes::u64;
using vec = __m256i;
constexpr int kLanes = 4;
constexpr int kLimbBits = 29;
constexpr u64 kLimbMask = ((u64)1 << kLimbBits) - 1;

template <int N, int V>
using lanes_t = batch_lanes::lanes_t<kLanes, N, V>;

// t = t * 2^(-29N) mod q for t of 2N column sums (the upper N the result), below 2q when
// t < 4q^2: limb i is cleared by m_i = t_i * mp (for F > 0, q = 1 mod 2^(29F) and
// m_i = -t_i, no multiply), whose multiple of q is added from limb i on; the cleared limb
// leaves only its carry. The low 32 bits of t_i give m_i's 29 (vpmuludq reads no more).
template <int N, int F, int V>
VORN_AVX2_INLINE void reduce(vec (&t)[V][2 * N], const vec (&q)[V][N], const vec (&mp)[V]) {
  const vec mask = _mm256_set1_epi64x((long long)kLimbMask);
#pragma GCC unroll 9
  for (int i = 0; i < N; i++) {
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) {
      const vec m = F > 0 ? _mm256_and_si256(_mm256_sub_epi64(_mm256_setzero_si256(), t[v][i]), mask)
                          : _mm256_and_si256(_mm256_mul_epu32(t[v][i], mp[v]), mask);
      const vec cleared = _mm256_add_epi64(t[v][i], F > 0 ? m : _mm256_mul_epu32(m, q[v][0]));
      t[v][i + 1] = _mm256_add_epi64(t[v][i + 1], _mm256_srli_epi64(cleared, kLimbBits));
#pragma GCC unroll 9
      for (int j = std::max(F, 1); j < N; j++)
        t[v][i + j] = _mm256_add_epi64(t[v][i + j], _mm256_mul_epu32(m, q[v][j]));
    }
  }
  // the result's limbs back to 29 bits each (the top one takes what is left: below 2q)
#pragma GCC unroll 9
  for (int j = N; j < 2 * N - 1; j++) {
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) {
      t[v][j + 1] = _mm256_add_epi64(t[v][j + 1], _mm256_srli_epi64(t[v][j], kLimbBits));
      t[v][j] = _mm256_and_si256(t[v][j], mask);
    }
  }
}

// a = a^2 * 2^(-29N) mod q, lazily (below 2q for a below 2q), for lanes whose mask is set
template <int N, int F, int V>
VORN_AVX2_INLINE void square(vec (&a)[V][N], const vec (&q)[V][N], const vec (&mp)[V], const vec (&active)[V]) {
  vec t[V][2 * N];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++) {
#pragma GCC unroll 18
    for (int k = 0; k < 2 * N; k++) t[v][k] = _mm256_setzero_si256();
    // the products a_i a_j with i < j once, against 2 a_j (30 bits still fit the multiplier)
    vec twice[N];
#pragma GCC unroll 9
    for (int j = 0; j < N; j++) twice[j] = _mm256_add_epi64(a[v][j], a[v][j]);
#pragma GCC unroll 9
    for (int i = 0; i < N; i++) {
      t[v][2 * i] = _mm256_add_epi64(t[v][2 * i], _mm256_mul_epu32(a[v][i], a[v][i]));
#pragma GCC unroll 9
      for (int j = i + 1; j < N; j++) t[v][i + j] = _mm256_add_epi64(t[v][i + j], _mm256_mul_epu32(a[v][i], twice[j]));
    }
  }
  reduce<N, F, V>(t, q, mp);
#pragma GCC unroll 4
  for (int v = 0; v < V; v++)
#pragma GCC unroll 9
    for (int j = 0; j < N; j++) a[v][j] = _mm256_blendv_epi8(a[v][j], t[v][N + j], active[v]);
}

// The squarings of one group, then the step out of Montgomery form.
template <int N, int F, int V>
VORN_AVX2_TARGET void run_group(lanes_t<N, V>& g) {
  vec a[V][N], q[V][N], mp[V], count[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++) {
    mp[v] = _mm256_load_si256((const vec*)g.mp[v]);
    count[v] = _mm256_load_si256((const vec*)g.count[v]);
#pragma GCC unroll 9
    for (int j = 0; j < N; j++) {
      q[v][j] = _mm256_load_si256((const vec*)g.q[v][j]);
      a[v][j] = _mm256_load_si256((const vec*)g.a[v][j]);
    }
  }
  u64 fewest = 0, most = 0;
  batch_lanes::count_range(g, &fewest, &most);
  // all lanes square together as long as each has squarings left; then those that still
  // have (counts are below 2^32, so the signed compare serves)
  vec all[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++) all[v] = _mm256_set1_epi64x(-1);
  for (u64 i = 0; i < fewest; i++) square<N, F, V>(a, q, mp, all);
  for (u64 i = fewest; i < most; i++) {
    vec active[V];
    const vec done = _mm256_set1_epi64x((long long)i);
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) active[v] = _mm256_cmpgt_epi64(count[v], done);
    square<N, F, V>(a, q, mp, active);
  }
  // times 1 out of Montgomery form: (a + m q) / 2^(29N) < q + 1 for a < 2q, and not q,
  // as no power of two is 0 modulo an odd q; so fully reduced
  vec t[V][2 * N];
#pragma GCC unroll 4
  for (int v = 0; v < V; v++)
#pragma GCC unroll 18
    for (int k = 0; k < 2 * N; k++) t[v][k] = k < N ? a[v][k] : _mm256_setzero_si256();
  reduce<N, F, V>(t, q, mp);
#pragma GCC unroll 4
  for (int v = 0; v < V; v++)
#pragma GCC unroll 9
    for (int j = 0; j < N; j++) _mm256_store_si256((vec*)g.a[v][j], t[v][N + j]);
}

// Groups of V vectors: two while the reduction is a chain of two multiplies per limb (the
// generic q) that one vector leaves waiting on the multiplier's latency, up to 6 limbs;
// with the known limbs of a Fermat q the chain is short, and two vectors pay off only up
// to 5 limbs. Beyond, the second vector's spills out of the 16 registers cost more.
// The engine as the lanes' bookkeeping runs it.
struct avx2_engine {
  static constexpr int bits = kLimbBits, lanes = kLanes, min_limbs = 2, max_limbs = 9;
  template <int N, int F>
  static constexpr int vectors = N <= 5 || (N <= 6 && F <= 1) ? 2 : 1;
  template <int N, int F, int V>
  static void group(lanes_t<N, V>& g) {
    run_group<N, F, V>(g);
  }
};

}  // namespace

bool avx2_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void avx2_run(batch_shape shape, const batch_entry* entries, unsigned count) {
  batch_lanes::run<avx2_engine>(shape, entries, count);
}

}  // namespace vorn_cpu

#else

namespace vorn_cpu {
bool avx2_supported() { return false; }
void avx2_run(batch_shape, const batch_entry*, unsigned) {}
}  // namespace vorn_cpu

#endif
