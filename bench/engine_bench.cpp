// The AVX2 batch engine by itself, a block's candidates handed over as one array (no
// kernel, no fibers), at the stages' reference shapes (k near 2^40): the engine as the
// program has it beside the same engine with every vectors-per-group count forced, and
// beside the same candidates with e = 1 (what filling, starting and emptying the lanes
// cost without the squarings). `clock` times a chain of dependent additions, one a cycle,
// so that nanoseconds convert to the core's cycles where no cycle counter can be read.
// Every engine's results are checked against GMP before it is timed.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/candidate.h"
#include "cpu/arith_avx2.h"
#include "cpu/batch_lanes.h"

#if VORN_HAVE_AVX2_ENGINE
#include <algorithm>

#include "cpu/avx2_ops.h"
#include "cpu/target_region.h"

VORN_TARGET_REGION_BEGIN("avx2")
#include "cpu/avx2_arith.h"
#include "cpu/lane_driver.h"
VORN_TARGET_REGION_END

namespace {

using vorn_cpu::batch_entry;
using vorn_cpu::batch_shape;

// The engine's arithmetic with V vectors per group at every width.
template <int V>
struct forced_arith : vorn_cpu::avx2_arith<vorn_cpu::avx2_ops> {
  template <int N, int F>
  static constexpr int vectors = V;
};

template <int V>
struct forced_group {
  template <int N, int F, int V2>
  VORN_AVX2_TARGET __attribute__((flatten)) static void run(
      vorn_cpu::batch_lanes::lanes_t<vorn_cpu::avx2_ops::lanes, N, V2>& g) {
    vorn_cpu::lane_driver::run_group<forced_arith<V>, N, F, V2>(g);
  }
};

template <int V>
void forced_run(batch_shape shape, const batch_entry* entries, unsigned count) {
  vorn_cpu::batch_lanes::run<vorn_cpu::lane_driver::engine<forced_arith<V>, forced_group<V>>>(shape, entries, count);
}

using engine_fn = void (*)(batch_shape, const batch_entry*, unsigned);

struct stage_shape_t {
  const char* label;
  bool fermat;
  unsigned expo;  // p or n
  int words, fermat_words;
};

constexpr stage_shape_t kShapes[] = {
    {"MM31", false, 31, 3, 0},   {"MM61", false, 61, 4, 0},  {"MM89", false, 89, 5, 0},
    {"MM127", false, 127, 6, 0}, {"F40", true, 40, 3, 1},    {"F100", true, 100, 5, 3},
    {"F150", true, 150, 6, 4},   {"F200", true, 200, 8, 6},
    // the other limb counts and shapes the vectors per group are chosen for
    {"F16", true, 16, 2, 0},     {"F130", true, 130, 6, 4},  {"MM151", false, 151, 7, 0},
    {"F170", true, 170, 7, 5},   {"MM181", false, 181, 7, 0}, {"MM211", false, 211, 8, 0},
};
constexpr unsigned kBlock = 256;  // a kernel block's candidates

struct block_t {
  std::vector<unsigned> q, r;
  std::vector<batch_entry> entries;
  std::vector<std::vector<unsigned>> expected;
};

// kBlock candidates q(k) for odd-ish k from 2^40 on, their entries and GMP's residues.
block_t make_block(const stage_shape_t& s, unsigned e) {
  block_t b;
  b.q.assign(kBlock * s.words, 0);
  b.r.assign(kBlock * s.words, 0);
  std::mt19937_64 gen(s.expo);
  mpz q, r, two, ex;
  mpz_set_ui(two, 2);
  mpz_ui_pow_ui(ex, 2, e);
  for (unsigned i = 0; i < kBlock; i++) {
    candidate_q(q, s.fermat, s.expo, ((unsigned __int128)1 << 40) + (gen() >> 24));
    mpz_export(&b.q[i * s.words], nullptr, -1, 4, 0, 0, q);
    b.entries.push_back({&b.q[i * s.words], &b.r[i * s.words], e});
    mpz_powm(r, two, ex, q);
    std::vector<unsigned> want(s.words, 0);
    mpz_export(want.data(), nullptr, -1, 4, 0, 0, r);
    b.expected.push_back(want);
  }
  return b;
}

void bench_engine(benchmark::State& state, const stage_shape_t* s, engine_fn run, bool squarings) {
  if (!vorn_cpu::avx2_supported()) return state.SkipWithError("this CPU has no AVX2");
  const unsigned e = !squarings ? 1 : s->fermat ? s->expo - 2 : s->expo;
  block_t b = make_block(*s, e);
  const batch_shape shape{s->words, s->fermat_words};
  run(shape, b.entries.data(), kBlock);
  for (unsigned i = 0; i < kBlock; i++)
    if (!std::equal(b.expected[i].begin(), b.expected[i].end(), &b.r[i * s->words]))
      return state.SkipWithError("a residue differs from GMP's");
  for (auto _ : state) {
    run(shape, b.entries.data(), kBlock);
    benchmark::DoNotOptimize(b.r.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void bench_clock(benchmark::State& state) {
  uint64_t x = 1;
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) asm volatile("add $1, %0" : "+r"(x));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

const bool registered = [] {
  benchmark::RegisterBenchmark("clock/dependent_adds", bench_clock);
  for (const stage_shape_t& s : kShapes) {
    const std::string at = std::string("/") + s.label;
    benchmark::RegisterBenchmark(("engine" + at).c_str(), bench_engine, &s, vorn_cpu::avx2_run, true);
    benchmark::RegisterBenchmark(("engine_e1" + at).c_str(), bench_engine, &s, vorn_cpu::avx2_run, false);
    const engine_fn forced[] = {forced_run<1>, forced_run<2>, forced_run<3>,
                                forced_run<4>, forced_run<5>, forced_run<6>};
    for (int v = 0; v < 6; v++)
      benchmark::RegisterBenchmark(("vectors" + std::to_string(v + 1) + at).c_str(), bench_engine, &s, forced[v], true);
  }
  return true;
}();

}  // namespace

#endif

BENCHMARK_MAIN();
