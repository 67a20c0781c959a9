// Speed of the GPU sieve on the device layer: one window of sieving, the class
// set-up and the advance, with one worker and with all workers; beside it, in
// the same run, a plain segmented sieve on the CPU over the same candidates
// and primes as the baseline.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cpu/sieve_path.h"
#include "device/gpu.h"
#include "device/test_controls.h"
#include "run/mystuff.h"
#include "sieve/gpusieve.h"

namespace {

constexpr int kDefaultWindow = 128 << 20;
constexpr unsigned long long kClassStart = 4620ull * 1000003 + 1;

// The tables of `primes` sieving primes for MM61, set up for the class start.
mystuff_t& sieve_for(int primes, int window_bits) {
  static mystuff_t m;
  static int built_primes = -1, built_window = -1;
  if (built_primes != primes || built_window != window_bits) {
    gpusieve_free(&m.sieve);
    std::memset(&m, 0, sizeof(m));
    m.sieve.primes = primes;
    m.sieve.size = window_bits;
    m.sieve.processing_size = 8192;
    m.stage.exponent = 61;
    m.stage.bit_max = 100;
    gpusieve_init(&m.sieve, m.stage);
    gpusieve_init_exponent(&m.sieve, m.stage);
    built_primes = primes;
    built_window = window_bits;
  }
  gpusieve_init_class(&m.sieve, m.stage, kClassStart);
  return m;
}

void per_bit_counters(benchmark::State& state, double bits_per_iteration, int workers) {
  state.SetItemsProcessed((int64_t)(bits_per_iteration * (double)state.iterations()));
  state.counters["ns_per_bit_per_core"] =
      benchmark::Counter(bits_per_iteration * (double)state.iterations() / (double)workers,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["workers"] = workers;
}

// Args: sieving primes, workers (0 = all).
void BM_SegSieveWindow(benchmark::State& state) {
  vorn_layer_set_workers((int)state.range(1));
  const int workers = vorn_layer_workers();
  mystuff_t& m = sieve_for((int)state.range(0), kDefaultWindow);
  for (auto _ : state) gpusieve(&m.sieve, kDefaultWindow);
  per_bit_counters(state, kDefaultWindow, workers);
  state.counters["primes"] = m.sieve.primes;
}
BENCHMARK(BM_SegSieveWindow)
    ->ArgsProduct({{82486, 200246, 1050000}, {1, 0}})
    ->ArgNames({"primes", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_InitClass(benchmark::State& state) {
  vorn_layer_set_workers((int)state.range(1));
  const int workers = vorn_layer_workers();
  mystuff_t& m = sieve_for((int)state.range(0), kDefaultWindow);
  unsigned long long k = kClassStart;
  for (auto _ : state) gpusieve_init_class(&m.sieve, m.stage, k += 4620);
  state.counters["workers"] = workers;
  state.counters["primes"] = m.sieve.primes;
}
BENCHMARK(BM_InitClass)
    ->ArgsProduct({{82486, 200246, 1050000}, {1, 0}})
    ->ArgNames({"primes", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_AdvanceWindow(benchmark::State& state) {
  vorn_layer_set_workers((int)state.range(1));
  mystuff_t& m = sieve_for((int)state.range(0), kDefaultWindow);
  for (auto _ : state) gpusieve_continue_class(&m.sieve);
  state.counters["workers"] = vorn_layer_workers();
}
BENCHMARK(BM_AdvanceWindow)
    ->ArgsProduct({{82486, 1050000}, {1}})
    ->ArgNames({"primes", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The set-up of a class joined with the sieve of its first window, as a stage
// of 122880 multipliers per class runs it: classes a few multipliers apart,
// each a single window. Args: sieving primes, workers (0 = all).
void BM_FirstWindow(benchmark::State& state) {
  constexpr unsigned long long kStageWindow = 15 * 8192;
  vorn_layer_set_workers((int)state.range(1));
  mystuff_t& m = sieve_for((int)state.range(0), kDefaultWindow);
  unsigned long long k = kClassStart;
  for (auto _ : state) gpusieve_start_class(&m.sieve, m.stage, k += 5, kStageWindow);
  state.counters["workers"] = vorn_layer_workers();
  state.counters["primes"] = m.sieve.primes;
}
BENCHMARK(BM_FirstWindow)
    ->ArgsProduct({{90678, 269878, 1050166}, {1, 0}})
    ->ArgNames({"primes", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The gather of the columns that hit a window, as the first window of a stage
// class runs it (a row of 256 columns, primes of 2^17 ... 2^24, a window of
// 122880 bits: a few hits a row), in each variant this CPU runs, the scalar
// one the baseline. Args: variant (gather_variants()), window bits.
void BM_GatherHits(benchmark::State& state) {
  const vorn_cpu::gather_variant_t& g = vorn_cpu::gather_variants()[(size_t)state.range(0)];
  const unsigned n_bits = (unsigned)state.range(1);
  constexpr unsigned kColumns = 256, kRows = 4096;
  std::vector<unsigned> pos(kColumns * kRows);
  std::vector<int> l(kColumns * kRows);
  unsigned long long x = 88172645463325252ull;
  for (size_t i = 0; i < pos.size(); ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    l[i] = (int)((1u << 17) + (unsigned)(x >> 40) % ((1u << 24) - (1u << 17)));
    pos[i] = (unsigned)((x >> 8) % (unsigned)l[i]);
  }
  std::vector<unsigned> hit_pos(kColumns + 16), hit_l(kColumns + 16);
  unsigned hits = 0;
  for (auto _ : state)
    for (unsigned r = 0; r < kRows; ++r)
      hits += g.fn(pos.data() + r * kColumns, l.data() + r * kColumns, kColumns, n_bits, hit_pos.data(), hit_l.data());
  benchmark::DoNotOptimize(hits);
  state.SetLabel(g.name);
  state.counters["ns_per_column"] = benchmark::Counter((double)kColumns * kRows * (double)state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GatherHits)
    ->ArgsProduct({benchmark::CreateDenseRange(0, (int64_t)vorn_cpu::gather_variants().size() - 1, 1),
                   {122880, 1 << 20}})
    ->ArgNames({"variant", "bits"})
    ->Unit(benchmark::kMicrosecond);

// The first primes, as the tables of every stage are built from them, beside
// the plain sieve over all the flags at once that came before (the baseline).
void plain_soe(unsigned count, unsigned* primes) {
  const size_t nflags = (size_t)count * 20;
  std::vector<unsigned char> flags(nflags, 1);
  primes[0] = 2;
  unsigned found = 1;
  const size_t limit = (size_t)std::sqrt(40.0 * count);
  size_t j = 1;
  for (; j < limit && found < count; ++j) {
    if (!flags[j]) continue;
    const size_t p = 2 * j + 1;
    for (size_t m = j + p; m < nflags; m += p) flags[m] = 0;
    primes[found++] = (unsigned)p;
  }
  for (; found < count && j < nflags; ++j)
    if (flags[j]) primes[found++] = (unsigned)(2 * j + 1);
}
void BM_FirstPrimes(benchmark::State& state) {
  std::vector<unsigned> primes((size_t)state.range(0));
  for (auto _ : state) (state.range(1) ? plain_soe : tiny_soe)((unsigned)primes.size(), primes.data());
  benchmark::DoNotOptimize(primes.data());
  state.SetLabel(state.range(1) ? "baseline: plain sieve" : "tiny_soe");
}
BENCHMARK(BM_FirstPrimes)
    ->ArgsProduct({{90678, 649782, 1050166}, {0, 1}})
    ->ArgNames({"primes", "baseline"})
    ->Unit(benchmark::kMillisecond);

// Baseline: one CPU thread, the same 65536-bit segments, candidates and primes;
// each prime carries its next multiple from segment to segment.
unsigned long long mulmod(unsigned long long a, unsigned long long b, unsigned long long l) { return a * b % l; }
unsigned long long powmod(unsigned long long b, unsigned long long e, unsigned long long l) {
  unsigned long long r = 1;
  for (b %= l; e; e >>= 1, b = mulmod(b, b, l))
    if (e & 1) r = mulmod(r, b, l);
  return r;
}

void BM_CpuSegmentedBaseline(benchmark::State& state) {
  const int count = (int)state.range(0);
  std::vector<unsigned> primes(count);
  tiny_soe((unsigned)count, primes.data());
  // q(k) = 2k(2^61 - 1) + 1; the first bit each prime clears, as the GPU set-up computes it.
  std::vector<unsigned> first(count);
  for (int i = 5; i < count; ++i) {
    const unsigned long long l = primes[i];
    const unsigned long long c = 2 * ((powmod(2, 61, l) + l - 1) % l) % l;  // (q - 1)/k mod l
    const unsigned long long q0 = (mulmod(kClassStart % l, c, l) + 1) % l;
    const unsigned long long d = mulmod(4620 % l, c, l);
    first[i] = (unsigned)mulmod((l - q0) % l, powmod(d, l - 2, l), l);
  }
  std::vector<unsigned> bits(kDefaultWindow / 32);
  std::vector<unsigned> next(count);
  for (auto _ : state) {
    std::copy(first.begin(), first.end(), next.begin());
    for (int seg = 0; seg < kDefaultWindow / 65536; ++seg) {
      unsigned* w = bits.data() + seg * 2048;
      std::fill(w, w + 2048, 0xFFFFFFFFu);
      for (int i = 5; i < count; ++i) {
        const unsigned l = primes[i];
        unsigned b = next[i];
        for (; b < 65536; b += l) w[b >> 5] &= ~(1u << (b & 31));
        next[i] = b - 65536;
      }
    }
    benchmark::DoNotOptimize(bits.data());
  }
  per_bit_counters(state, kDefaultWindow, 1);
  state.counters["primes"] = count;
}
BENCHMARK(BM_CpuSegmentedBaseline)
    ->Arg(82486)
    ->Arg(200246)
    ->Arg(1050166)
    ->ArgName("primes")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
