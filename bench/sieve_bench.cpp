// Speed of the GPU sieve on the device layer: one window of sieving, the class
// set-up and the advance, with one worker and with all workers; beside it, in
// the same run, a plain segmented sieve on the CPU over the same candidates
// and primes as the baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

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
    ->ArgsProduct({{90678, 269878, 1050166}, {0}})
    ->ArgNames({"primes", "workers"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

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
