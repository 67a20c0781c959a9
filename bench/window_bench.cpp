// The sieve beside the factoring kernel on the same window, stage by stage:
// one needed class of the stage, the automatic count of sieving primes, all
// workers. Each iteration sieves the window and runs the stage's kernel over
// it; the counters give both times per window, their ratio, and the class
// set-up (positions of every prime), which is paid once per class. Each stage
// also runs with the GPU's sieve kernels on the layer (gpu_shape).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "cpu/cpu_controls.h"
#include "device/gpu.h"
#include "device/test_controls.h"
#include "kernels/kernel_table.h"
#include "krange/krange.h"
#include "run/mystuff.h"
#include "sieve/gpusieve.h"

namespace {

// The default window (GPUSieveSize=128): a search of long classes sieves these.
constexpr int kWindowBits = 128 << 20;
constexpr int kProcessBits = 8192;

struct bench_stage_t {
  const char* label;
  int fermat;
  unsigned exponent;
  int bit_level;  // the stage bit_level - 1 -> bit_level
};

// Every band of the automatic prime count, and the cheapest kernels of each.
constexpr bench_stage_t kStages[] = {
    {"MM31/60", 0, 31, 60},   {"MM31/96", 0, 31, 96},     {"MM61/82", 0, 61, 82},     {"MM61/121", 0, 61, 121},
    {"MM89/130", 0, 89, 130}, {"MM107/160", 0, 107, 160}, {"MM127/188", 0, 127, 188}, {"F32/65", 1, 32, 65},
    {"F31/96", 1, 31, 96},    {"F40/100", 1, 40, 100},    {"F54/110", 1, 54, 110},    {"F63/118", 1, 63, 118},
    {"F70/100", 1, 70, 100},  {"F100/140", 1, 100, 140},  {"F150/200", 1, 150, 200},
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// shape: the sieve's shape on the layer (cpu/sieve_path.h), nullptr: the program's.
void window_bench(benchmark::State& state, const bench_stage_t* s, const char* shape) {
  vorn_layer_set_workers(0);
  vorn_layer_set_sieve_path(shape);
  mystuff_t m;
  std::memset(&m, 0, sizeof(m));
  m.stage.fermat = s->fermat;
  m.stage.exponent = s->exponent;
  m.stage.bit_min = s->bit_level - 1;
  m.stage.bit_max = s->bit_level;
  m.sieve.primes_auto = 1;
  m.sieve.size = kWindowBits;
  m.sieve.processing_size = kProcessBits;
  gpusieve_free(&m.sieve);
  gpusieve_init(&m.sieve, m.stage);
  gpusieve_init_exponent(&m.sieve, m.stage);

  uint64_t k_lo = 0, k_hi = 0;
  stage_k_range(stage_t{m.stage.fermat, m.stage.exponent, m.stage.bit_min, m.stage.bit_max, 0, 0}, &k_lo, &k_hi);
  int c = 0;
  while (!class_needed(m.stage.fermat, m.stage.exponent, k_lo, c)) c++;
  const uint64_t k_base = k_lo + (uint64_t)c;

  const kernel_row_t* row = find_kernel(m.stage.fermat, m.stage.exponent, m.stage.bit_max);
  unsigned* d_res = nullptr;
  cudaMalloc((void**)&d_res, 400);
  cudaMemset(d_res, 0, 400);
  const int shared_bytes = (int)(kProcessBits * 4ull * kernel_shared_percentage(m.sieve.primes) / 100);

  double setup_ms = 0, sieve_ms = 0, kernel_ms = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    gpusieve_init_class(&m.sieve, m.stage, k_base);
    setup_ms += ms_since(t);
    t = std::chrono::steady_clock::now();
    gpusieve(&m.sieve, kWindowBits);
    sieve_ms += ms_since(t);
    t = std::chrono::steady_clock::now();
    row->launch(kWindowBits / kProcessBits, shared_bytes, m.stage.exponent, int96_from_u64(k_base), m.sieve.d_bitarray,
                kProcessBits, d_res);
    cudaDeviceSynchronize();
    kernel_ms += ms_since(t);
  }
  const double n = (double)state.iterations();
  state.counters["setup_ms"] = setup_ms / n;
  state.counters["sieve_ms"] = sieve_ms / n;
  state.counters["kernel_ms"] = kernel_ms / n;
  state.counters["sieve_per_kernel"] = sieve_ms / kernel_ms;
  state.counters["primes"] = m.sieve.primes;
  state.SetLabel(std::string(row->name) + " workers=" + std::to_string(vorn_layer_workers()));
  cudaFree(d_res);
  gpusieve_free(&m.sieve);
  vorn_layer_set_sieve_path(nullptr);
}

const bool registered = [] {
  for (const bench_stage_t& s : kStages) {
    benchmark::RegisterBenchmark(s.label, window_bench, &s, nullptr)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string(s.label) + "/gpu_shape").c_str(), window_bench, &s, "gpu")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
