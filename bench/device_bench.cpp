// Costs of the CPU device layer: a barrier per thread, a raw fiber switch beside
// glibc's swapcontext, launching grids of empty blocks beside calling the kernel
// in a plain loop, and the scaling of compute-bound grids over the workers.
#include <benchmark/benchmark.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "device/fiber.h"
#include "device/gpu.h"
#include "device/test_controls.h"

namespace {

constexpr unsigned barrier_rounds = 2000;

__global__ void barrier_kernel(unsigned* out, unsigned rounds) {
  __shared__ unsigned slot[256];
  unsigned acc = threadIdx.x;
  for (unsigned r = 0; r < rounds; r++) {
    slot[threadIdx.x] = acc;
    __syncthreads();
    acc += slot[(threadIdx.x + 1) & 255];
  }
  out[threadIdx.x] = acc;
}

// One block of 256 threads meeting at many barriers: time per thread per barrier.
void BM_BarrierPerThread(benchmark::State& state) {
  vorn_layer_set_workers(1);
  std::vector<unsigned> out(256);
  for (auto _ : state) {
    VORN_LAUNCH(barrier_kernel, 1, 256, 0, out.data(), barrier_rounds);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 256 * barrier_rounds);
  state.counters["per_thread_barrier"] = benchmark::Counter((double)state.iterations() * 256 * barrier_rounds,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  vorn_layer_set_workers(0);
}
BENCHMARK(BM_BarrierPerThread)->Unit(benchmark::kMillisecond);

// Raw switch between two contexts, the layer's assembly against swapcontext.
void* main_sp;
void* other_sp;
void other_entry(void*) {
  for (;;) vorn_layer::fiber_switch(&other_sp, main_sp);
}

void BM_FiberSwitchPair(benchmark::State& state) {
  std::vector<char> stack(64 * 1024);
  char* top = stack.data() + stack.size();
  top -= (uintptr_t)top & 15;  // the ABI's 16-byte aligned stack top
  other_sp = vorn_layer::fiber_prepare(top, other_entry, nullptr);
  for (auto _ : state) vorn_layer::fiber_switch(&main_sp, other_sp);  // there and back
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_FiberSwitchPair);

ucontext_t uc_main, uc_other;
void uc_entry() {
  for (;;) swapcontext(&uc_other, &uc_main);
}

void BM_SwapcontextPair_Baseline(benchmark::State& state) {
  std::vector<char> stack(64 * 1024);
  getcontext(&uc_other);
  uc_other.uc_stack.ss_sp = stack.data();
  uc_other.uc_stack.ss_size = stack.size();
  uc_other.uc_link = nullptr;
  makecontext(&uc_other, uc_entry, 0);
  for (auto _ : state) swapcontext(&uc_main, &uc_other);
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SwapcontextPair_Baseline);

__global__ void empty_kernel(unsigned* sink) {
  if (threadIdx.x == 1000000) *sink = 1;  // never true; keeps the parameter used
}

// Launch cost of a grid of empty 256-thread blocks on all workers.
void BM_LaunchEmptyBlocks(benchmark::State& state) {
  vorn_layer_set_workers(0);
  const unsigned blocks = (unsigned)state.range(0);
  unsigned sink = 0;
  for (auto _ : state) VORN_LAUNCH(empty_kernel, blocks, 256, 0, &sink);
  state.SetItemsProcessed(state.iterations() * blocks);
  state.counters["per_launch"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_block"] = benchmark::Counter((double)state.iterations() * blocks,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LaunchEmptyBlocks)->Arg(1)->Arg(15)->Arg(1024)->UseRealTime();

// The same kernel called 256 times per block in a plain loop, without the layer.
void BM_LaunchEmptyBlocks_BaselineLoop(benchmark::State& state) {
  const unsigned blocks = (unsigned)state.range(0);
  unsigned sink = 0;
  for (auto _ : state)
    for (unsigned b = 0; b < blocks; b++)
      for (unsigned t = 0; t < 256; t++) {
        vorn_layer::thread_idx = uint3{t, 0, 0};
        empty_kernel(&sink);
        benchmark::ClobberMemory();
      }
  state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_LaunchEmptyBlocks_BaselineLoop)->Arg(1)->Arg(1024)->UseRealTime();

// Independent compute-bound blocks (no barriers): a multiply-xorshift chain per thread.
__device__ __forceinline__ unsigned mix(unsigned x, unsigned rounds) {
  for (unsigned i = 0; i < rounds; i++) {
    x = x * 0x9E3779B1u + __umulhi(x, 0x85EBCA77u);
    x ^= x >> 15;
  }
  return x;
}

__global__ void compute_kernel(unsigned* out, unsigned rounds) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  out[i] = mix(i, rounds);
}

constexpr unsigned scaling_blocks = 960;
constexpr unsigned scaling_rounds = 500;
double one_worker_seconds = 0;

void BM_ComputeGridScaling(benchmark::State& state) {
  const int workers = (int)state.range(0);
  vorn_layer_set_workers(workers);
  std::vector<unsigned> out(scaling_blocks * 256);
  for (auto _ : state) VORN_LAUNCH(compute_kernel, scaling_blocks, 256, 0, out.data(), scaling_rounds);
  benchmark::DoNotOptimize(out.data());
  state.SetItemsProcessed(state.iterations() * scaling_blocks);
  vorn_layer_set_workers(0);
}

// Reports speedup and share of linear scaling against the one-worker run.
class ScalingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> copy = runs;
    for (Run& r : copy) {
      if (r.run_name.function_name != "BM_ComputeGridScaling" || r.iterations == 0) continue;
      const double secs = r.GetAdjustedRealTime();
      const int workers = std::atoi(r.run_name.args.c_str());
      if (workers == 1) one_worker_seconds = secs;
      if (one_worker_seconds > 0) {
        const double speedup = one_worker_seconds / secs;
        r.counters["speedup"] = speedup;
        r.counters["pct_linear"] = 100.0 * speedup / workers;
      }
    }
    ConsoleReporter::ReportRuns(copy);
  }
};

void scaling_args(benchmark::internal::Benchmark* b) {
  const int all = vorn_layer_workers();
  for (int w = 1; w < all; w *= 2) b->Arg(w);
  b->Arg(all);
}
BENCHMARK(BM_ComputeGridScaling)->Apply(scaling_args)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

// The same grid's work on one host thread without the layer, kept scalar as the
// layer's threads are (vectorised, the loop would also do several threads at once).
__attribute__((optimize("no-tree-vectorize"))) void BM_ComputeGrid_BaselineLoop(benchmark::State& state) {
  std::vector<unsigned> out(scaling_blocks * 256);
  for (auto _ : state)
    for (unsigned i = 0; i < scaling_blocks * 256; i++) out[i] = mix(i, scaling_rounds);
  benchmark::DoNotOptimize(out.data());
  state.SetItemsProcessed(state.iterations() * scaling_blocks);
}
BENCHMARK(BM_ComputeGrid_BaselineLoop)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ScalingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
