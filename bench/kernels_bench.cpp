// Candidates per second of the factoring kernels on the device layer, for every
// family at the bottom and the top of its bit range, with one worker and with
// all workers, beside GMP testing the same candidates (2^(2^e) mod q by mpz_powm); on the
// fastest engine the CPU has and on 64-bit limbs, with one worker also on the 32-bit word
// engine, the code the GPU runs.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/candidate.h"
#include "cpu/cpu_controls.h"
#include "cpu/engines.h"
#include "device/gpu.h"
#include "device/test_controls.h"
#include "kernels/kernel_table.h"
#include "run/mystuff.h"

namespace {

constexpr unsigned kProcessBits = 8192;
// Eight rounds of blocks on 15 CPUs: with few rounds the grid's last one leaves workers
// idle (30 blocks on 13 workers are three rounds for 2.3 rounds' work), which the
// all-worker rate would count against the scaling.
constexpr int kBlocks = 120;
constexpr unsigned kStride = 8;  // every 8th bit set: 1024 candidates per block, as after a sieve

struct family_t {
  const char* label;
  int fermat;
  unsigned n_min, n_max;
  int bottom;  // lowest stage the family serves
};

const family_t kFamilies[] = {
    {"MM31", 0, 31, 31, 52},        {"MM61", 0, 61, 61, 82},        {"MM89", 0, 89, 89, 110},
    {"MM107", 0, 107, 107, 128},    {"MM127", 0, 127, 127, 148},    {"F0_31", 1, 28, 31, 65},
    {"F32_63", 1, 32, 63, 65},      {"F64_95", 1, 64, 95, 97},      {"F96_127", 1, 96, 127, 129},
    {"F128_159", 1, 128, 159, 161}, {"F160_191", 1, 160, 191, 193}, {"F192_223", 1, 192, 223, 225},
};

int top_level(const family_t& f) {
  int top = 0;
  for (int i = 0; i < kernel_row_count; i++)
    if (kernel_rows[i].fermat == f.fermat && kernel_rows[i].n_max == f.n_max)
      top = std::max(top, kernel_rows[i].bit_limit);
  return top;
}

// One launch's worth of candidates at a stage: the exponent, the first k and
// the q of every set bit.
struct workload_t {
  const kernel_row_t* row = nullptr;
  unsigned exponent = 0;
  unsigned long long k_base = 0;
  std::vector<unsigned> bits;  // the window, 32-bit words
  std::vector<std::vector<unsigned>> q;
};

workload_t make_workload(const family_t& f, int level) {
  workload_t w;
  w.exponent = f.fermat ? (unsigned)std::clamp(level - 33, (int)std::max(f.n_min, 28u), (int)f.n_max) : f.n_min;
  w.row = find_kernel(f.fermat, w.exponent, level);
  // k from the bottom of the stage, or ending at its top when that is the top level.
  mpz_t k, q, m, m2;
  mpz_inits(k, q, m, m2, nullptr);
  candidate_step(m, f.fermat, w.exponent);
  const unsigned long long span = (unsigned long long)CLASS_MODULUS * kProcessBits * kBlocks;
  mpz_ui_pow_ui(k, 2, level - 1);
  mpz_cdiv_q(k, k, m);
  if (level == top_level(f)) {
    mpz_ui_pow_ui(k, 2, level);
    mpz_sub_ui(k, k, 2);
    mpz_fdiv_q(k, k, m);
    if (mpz_cmp_ui(k, span + 1) > 0)
      mpz_sub_ui(k, k, span);
    else
      mpz_set_ui(k, 1);
  }
  // k_base is a 64-bit k (the top stages of F0_31 and F32_63 reach past 2^64).
  mpz_set_ui(m2, ~0ull - span);
  if (mpz_cmp(k, m2) > 0) mpz_set(k, m2);
  w.k_base = mpz_get_ui(k);
  w.bits.assign((size_t)kProcessBits * kBlocks / 32, 0);
  for (unsigned i = 0; i < kProcessBits * kBlocks; i += kStride) {
    w.bits[i / 32] |= 1u << (i % 32);
    mpz_set_ui(q, w.k_base);
    mpz_add_ui(q, q, (unsigned long)CLASS_MODULUS * i);
    mpz_mul(q, q, m);
    mpz_add_ui(q, q, 1);
    std::vector<unsigned> words(16, 0);
    mpz_export(words.data(), nullptr, -1, 4, 0, 0, q);
    w.q.push_back(words);
  }
  mpz_clears(k, q, m, m2, nullptr);
  return w;
}

// path: the exponentiation engine (nullptr: the fastest, as the program takes it)
void kernel_bench(benchmark::State& state, const family_t* f, int level, int workers, const char* path) {
  const workload_t w = make_workload(*f, level);
  vorn_layer_set_workers(workers);
  if (!vorn_layer_set_arith_path(path)) return state.SkipWithError("this CPU has no such engine");
  unsigned* d_bits = nullptr;
  unsigned* d_res = nullptr;
  cudaMalloc((void**)&d_bits, w.bits.size() * 4);
  cudaMalloc((void**)&d_res, 400);
  cudaMemcpy(d_bits, w.bits.data(), w.bits.size() * 4, cudaMemcpyHostToDevice);
  cudaMemset(d_res, 0, 400);
  const int shared_bytes = (int)(kProcessBits * 4ull * kernel_shared_percentage(82486) / 100);
  for (auto _ : state) {
    w.row->launch(kBlocks, shared_bytes, w.exponent, int96_from_u64(w.k_base), d_bits, kProcessBits, d_res);
    cudaDeviceSynchronize();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)w.q.size());
  state.SetLabel(std::string(w.row->name) + " n=" + std::to_string(w.exponent) +
                 " workers=" + std::to_string(vorn_layer_workers()) + " " + vorn_arith_engine());
  cudaFree(d_bits);
  cudaFree(d_res);
  vorn_layer_set_workers(0);
  vorn_layer_set_arith_path(nullptr);
}

void gmp_bench(benchmark::State& state, const family_t* f, int level) {
  const workload_t w = make_workload(*f, level);
  mpz_t q, r, e, two;
  mpz_inits(q, r, e, two, nullptr);
  mpz_set_ui(two, 2);
  mpz_ui_pow_ui(e, 2, f->fermat ? w.exponent - 2 : w.exponent);
  for (auto _ : state) {
    for (const auto& words : w.q) {
      mpz_import(q, words.size(), -1, 4, 0, 0, words.data());
      mpz_powm(r, two, e, q);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)w.q.size());
  state.SetLabel("mpz_powm, one thread");
  mpz_clears(q, r, e, two, nullptr);
}

const bool registered = [] {
  for (const family_t& f : kFamilies) {
    for (int level : {f.bottom, top_level(f)}) {
      const std::string name = std::string(f.label) + "/" + std::to_string(level);
      for (const char* path : {"words32", "limbs64", "avx2"})
        benchmark::RegisterBenchmark((name + "/kernel_1_worker_" + path).c_str(), kernel_bench, &f, level, 1, path)
            ->UseRealTime();
      benchmark::RegisterBenchmark((name + "/kernel_1_worker").c_str(), kernel_bench, &f, level, 1, nullptr)
          ->UseRealTime();
      for (const char* path : {"limbs64", "avx2"})
        benchmark::RegisterBenchmark((name + "/kernel_all_workers_" + path).c_str(), kernel_bench, &f, level, 0, path)
            ->UseRealTime();
      benchmark::RegisterBenchmark((name + "/kernel_all_workers").c_str(), kernel_bench, &f, level, 0, nullptr)
          ->UseRealTime();
      benchmark::RegisterBenchmark((name + "/gmp").c_str(), gmp_bench, &f, level)->UseRealTime();
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
