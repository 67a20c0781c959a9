// The choice of the host build's sieve shape (VORN_SIEVE_PATH, tests), and the
// small loops its tasks share: their count for the workers, the clearing of a
// window's excess bits and the gathering of the primes that hit a window.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>
#include <vector>

#include "cpu/cpu_controls.h"
#include "cpu/engines.h"
#include "cpu/forced_choice.h"
#include "cpu/sieve_path.h"
#include "device/test_controls.h"

namespace vorn_cpu {
namespace {

constexpr sieve_path all_paths[] = {sieve_path::gpu, sieve_path::cpu};
constexpr sieve_path fastest = sieve_path::cpu;

bool any_path(sieve_path) { return true; }

sieve_path choose_path() {
  return forced_choice("VORN_SIEVE_PATH", all_paths, fastest, sieve_path_name, any_path, "gpu or cpu");
}

}  // namespace

sieve_path sieve_selected = choose_path();

const char* sieve_path_name(sieve_path path) {
  switch (path) {
    case sieve_path::gpu: return "gpu";
    case sieve_path::cpu: return "cpu";
  }
  return "?";
}

unsigned task_count(unsigned items, unsigned min_per_task) {
  unsigned tasks = 2 * (unsigned)vorn_layer_workers();
  if (min_per_task < 1) min_per_task = 1;
  if (tasks > items / min_per_task) tasks = items / min_per_task;
  return tasks < 1 ? 1 : tasks;
}

void clear_bits(unsigned* bits, unsigned c, unsigned end) {
  const unsigned first = c / 32, last = (end - 1) / 32;
  for (unsigned w = first; w <= last; ++w) {
    unsigned keep = 0;
    if (w == first) keep |= (1u << (c & 31)) - 1;
    if (w == last && (end & 31) != 0) keep |= ~((1u << (end & 31)) - 1);
    bits[w] &= keep;
  }
}

unsigned gather_hits_plain(const unsigned* pos, const int* l, unsigned n, unsigned n_bits, unsigned* hit_pos,
                           unsigned* hit_l) {
  unsigned hits = 0;
  for (unsigned t = 0; t < n; ++t) {
    hit_pos[hits] = pos[t];
    hit_l[hits] = (unsigned)l[t];
    hits += (unsigned)((pos[t] < n_bits) & (pos[t] < (unsigned)l[t]));
  }
  return hits;
}

namespace {

#if defined(__x86_64__)
// Sixteen columns at a time, compressed into the lists in registers (a
// compressing store to memory is slow on some CPUs).
__attribute__((target("avx512f"))) unsigned gather_hits_avx512(const unsigned* pos, const int* l, unsigned n,
                                                               unsigned n_bits, unsigned* hit_pos, unsigned* hit_l) {
  const __m512i bits = _mm512_set1_epi32((int)n_bits);
  unsigned hits = 0, t = 0;
  for (; t + 16 <= n; t += 16) {
    const __m512i p = _mm512_loadu_si512(pos + t), q = _mm512_loadu_si512(l + t);
    const __mmask16 m = _mm512_cmplt_epu32_mask(p, bits) & _mm512_cmplt_epu32_mask(p, q);
    _mm512_storeu_si512(hit_pos + hits, _mm512_maskz_compress_epi32(m, p));
    _mm512_storeu_si512(hit_l + hits, _mm512_maskz_compress_epi32(m, q));
    hits += (unsigned)__builtin_popcount(m);
  }
  return hits + gather_hits_plain(pos + t, l + t, n - t, n_bits, hit_pos + hits, hit_l + hits);
}

// AVX2 has no compress: eight columns at a time, their hit mask picks the
// lanes' order from a table (the set lanes first, a byte each) for one
// permutation per list.
struct compress_table_t {
  unsigned long long order[256];
};
constexpr compress_table_t make_compress_table() {
  compress_table_t t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned long long v = 0;
    unsigned at = 0;
    for (unsigned lane = 0; lane < 8; ++lane)
      if (m >> lane & 1) v |= (unsigned long long)lane << (8 * at++);
    t.order[m] = v;
  }
  return t;
}
constexpr compress_table_t compress_table = make_compress_table();

__attribute__((target("avx2"))) unsigned gather_hits_avx2(const unsigned* pos, const int* l, unsigned n,
                                                          unsigned n_bits, unsigned* hit_pos, unsigned* hit_l) {
  // Unsigned comparisons as signed ones with the top bit flipped.
  const __m256i flip = _mm256_set1_epi32((int)0x80000000u);
  const __m256i bits = _mm256_xor_si256(_mm256_set1_epi32((int)n_bits), flip);
  unsigned hits = 0, t = 0;
  for (; t + 8 <= n; t += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pos + t));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + t));
    const __m256i pf = _mm256_xor_si256(p, flip);
    const __m256i hit =
        _mm256_and_si256(_mm256_cmpgt_epi32(bits, pf), _mm256_cmpgt_epi32(_mm256_xor_si256(q, flip), pf));
    const unsigned m = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(hit));
    const __m256i order =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(compress_table.order + m)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hit_pos + hits), _mm256_permutevar8x32_epi32(p, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hit_l + hits), _mm256_permutevar8x32_epi32(q, order));
    hits += (unsigned)__builtin_popcount(m);
  }
  return hits + gather_hits_plain(pos + t, l + t, n - t, n_bits, hit_pos + hits, hit_l + hits);
}
#endif

constexpr gather_variant_t all_gathers[] = {
#if defined(__x86_64__)
    {"avx512", gather_hits_avx512, "avx512f"},
    {"avx2", gather_hits_avx2, "avx2"},
#endif
    {"plain", gather_hits_plain, nullptr},
};

bool cpu_has(const char* feature) {
#if defined(__x86_64__)
  // __builtin_cpu_supports takes only literals; it may run before the CPU's
  // description is set up (from a static initialiser).
  if (feature == nullptr) return true;
  __builtin_cpu_init();
  if (std::strcmp(feature, "avx512f") == 0) return __builtin_cpu_supports("avx512f");
  if (std::strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2");
  return false;
#else
  return feature == nullptr;
#endif
}

std::vector<gather_variant_t> runnable_gathers() {
  std::vector<gather_variant_t> v;
  for (const gather_variant_t& g : all_gathers)
    if (cpu_has(g.feature)) v.push_back(g);
  return v;
}

}  // namespace

// On first use: benchmarks register their cases from it before main.
const std::vector<gather_variant_t>& gather_variants() {
  static const std::vector<gather_variant_t> here = runnable_gathers();
  return here;
}

namespace {
// The first runnable: the widest.
const gather_fn gather_selected = gather_variants().front().fn;
}  // namespace

unsigned gather_hits(const unsigned* pos, const int* l, unsigned n, unsigned n_bits, unsigned* hit_pos,
                     unsigned* hit_l) {
  return gather_selected(pos, l, n, n_bits, hit_pos, hit_l);
}

}  // namespace vorn_cpu

const char* vorn_sieve_shape() { return vorn_cpu::sieve_path_name(vorn_cpu::sieve_selected); }

bool vorn_layer_set_sieve_path(const char* name) {
  if (name == nullptr) {
    vorn_cpu::sieve_selected = vorn_cpu::fastest;
    return true;
  }
  return vorn_cpu::find_choice(name, vorn_cpu::all_paths, vorn_cpu::sieve_path_name, vorn_cpu::any_path,
                               &vorn_cpu::sieve_selected);
}
