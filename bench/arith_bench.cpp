// Time per candidate of pow2_pow2_mod at every width, at the bottom and top of the width's
// range and for both candidate shapes, on each engine of the host build, beside GMP's
// mpz_powm on the same q in the same run: called one at a time from the host, and from
// the threads of one block (one worker), which is how the batched engines get their work.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/candidate.h"
#include "cpu/cpu_controls.h"
#include "cpu/engines.h"
#include "device/gpu.h"
#include "device/test_controls.h"
#include "kernels/powmod.cuh"

namespace {

constexpr int kCandidates = 256;  // distinct q per case, cycled; a block of threads takes them all

struct bench_case_t {
  std::string label;
  bool fermat;    // q = k*2^n+1, else q = 2k(2^p-1)+1
  unsigned expo;  // p or n
  int bits;       // bit length of q
};

// kCandidates odd q of the given shape and bit length, as GMP numbers
std::vector<std::vector<unsigned>> make_candidates(const bench_case_t& c, int words) {
  std::mt19937_64 gen(12345 + c.bits);
  std::vector<std::vector<unsigned>> out;
  mpz_t q, k, m, lo;
  mpz_inits(q, k, m, lo, nullptr);
  candidate_step(m, c.fermat, c.expo);
  while ((int)out.size() < kCandidates) {
    // k with m*k + 1 of exactly c.bits bits: k in [2^(bits-1)/m, 2^bits/m)
    mpz_ui_pow_ui(lo, 2, c.bits - 1);
    mpz_cdiv_q(lo, lo, m);
    mpz_set(k, lo);
    mpz_t add;
    mpz_init(add);
    mpz_set_ui(add, gen());
    mpz_mul_2exp(add, add, 64);
    mpz_add_ui(add, add, gen());
    mpz_fdiv_r(add, add, lo);
    mpz_add(k, k, add);
    mpz_clear(add);
    mpz_mul(q, k, m);
    mpz_add_ui(q, q, 1);
    if ((int)mpz_sizeinbase(q, 2) != c.bits) continue;
    std::vector<unsigned> w(words, 0);
    mpz_export(w.data(), nullptr, -1, 4, 0, 0, q);
    out.push_back(w);
  }
  mpz_clears(q, k, m, lo, nullptr);
  return out;
}

unsigned test_exponent(const bench_case_t& c) { return c.fermat ? c.expo - 2 : c.expo; }

// One exponentiation entry (plain or Fermat) over the candidates, cycled.
// The entry is a lambda, so that it is inlined into the loop as it is into a kernel.
template <int W, class Entry>
void bench_entry(benchmark::State& state, const bench_case_t& c, const char* path, Entry pow2_pow2) {
  vorn_layer_set_arith_path(path);
  const auto cands = make_candidates(c, W);
  std::vector<uint_words<W>> qs(cands.size());
  for (size_t i = 0; i < cands.size(); i++)
    for (int j = 0; j < W; j++) qs[i].d[j] = cands[i][j];
  const unsigned e = test_exponent(c);
  size_t i = 0;
  for (auto _ : state) {
    uint_words<W> r = pow2_pow2(qs[i], e);
    benchmark::DoNotOptimize(r);
    i = (i + 1) % qs.size();
  }
  state.SetItemsProcessed(state.iterations());
  vorn_layer_set_arith_path(nullptr);
}

// The same from the threads of one block, a candidate each.
template <int W, class Entry>
__global__ void block_of_candidates(const uint_words<W>* qs, unsigned e, uint_words<W>* rs, Entry pow2_pow2) {
  rs[threadIdx.x] = pow2_pow2(qs[threadIdx.x], e);
}

template <int W, class Entry>
void bench_block(benchmark::State& state, const bench_case_t& c, const char* path, Entry pow2_pow2) {
  if (!vorn_layer_set_arith_path(path)) return state.SkipWithError("this CPU has no such engine");
  vorn_layer_set_workers(1);
  const auto cands = make_candidates(c, W);
  std::vector<uint_words<W>> qs(cands.size()), rs(cands.size());
  for (size_t i = 0; i < cands.size(); i++)
    for (int j = 0; j < W; j++) qs[i].d[j] = cands[i][j];
  const unsigned e = test_exponent(c);
  for (auto _ : state) {
    VORN_LAUNCH((block_of_candidates<W, Entry>), dim3(1), dim3((unsigned)qs.size()), 0, qs.data(), e, rs.data(),
                pow2_pow2);
    cudaDeviceSynchronize();
    benchmark::DoNotOptimize(rs.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)qs.size());
  state.SetLabel(vorn_arith_engine());
  vorn_layer_set_workers(0);
  vorn_layer_set_arith_path(nullptr);
}

void bench_gmp(benchmark::State& state, const bench_case_t& c) {
  const auto cands = make_candidates(c, 8);
  std::vector<mpz_t> qs(cands.size());
  for (size_t i = 0; i < cands.size(); i++) {
    mpz_init(qs[i]);
    mpz_import(qs[i], 8, -1, 4, 0, 0, cands[i].data());
  }
  mpz_t r, two, ex;
  mpz_inits(r, two, ex, nullptr);
  mpz_set_ui(two, 2);
  mpz_ui_pow_ui(ex, 2, test_exponent(c));
  size_t i = 0;
  for (auto _ : state) {
    mpz_powm(r, two, ex, qs[i]);
    benchmark::DoNotOptimize(r->_mp_d[0]);
    i = (i + 1) % qs.size();
  }
  state.SetItemsProcessed(state.iterations());
  for (auto& q : qs) mpz_clear(q);
  mpz_clears(r, two, ex, nullptr);
}

// J >= 0: also the Fermat entry for q = k*2^n+1 with n >= 32J
template <int W, int BITS, int J = -1>
void add_case(const bench_case_t& c) {
  const std::string tag =
      c.label + "/" + std::to_string(c.bits) + "bits/W" + std::to_string(W) + "_" + std::to_string(BITS);
  const auto plain = [](const uint_words<W>& q, unsigned e) { return pow2_pow2_mod<W>(q, e); };
  const auto fermat = [](const uint_words<W>& q, unsigned e) { return pow2_pow2_mod_fermat<W, (J < 0 ? 0 : J)>(q, e); };
  for (const char* path : {"words32", "limbs64"}) {
    const std::string on = std::string("/") + path + "/";
    benchmark::RegisterBenchmark(("powmod" + on + tag).c_str(), bench_entry<W, decltype(plain)>, c, path, plain);
    if constexpr (J >= 0)
      benchmark::RegisterBenchmark(("powmod_fermat" + on + tag).c_str(), bench_entry<W, decltype(fermat)>, c, path,
                                   fermat);
  }
  // each engine this CPU has, the fastest last (nullptr)
  for (const char* path : {"words32", "limbs64", "avx2", (const char*)nullptr}) {
    const std::string on = std::string("/") + (path ? path : "fastest") + "/";
    if constexpr (J >= 0)
      benchmark::RegisterBenchmark(("block_fermat" + on + tag).c_str(), bench_block<W, decltype(fermat)>, c, path,
                                   fermat);
    else
      benchmark::RegisterBenchmark(("block" + on + tag).c_str(), bench_block<W, decltype(plain)>, c, path, plain);
  }
  benchmark::RegisterBenchmark(("gmp/" + tag).c_str(), bench_gmp, c);
}

}  // namespace

int main(int argc, char** argv) {
  // the reference shapes, then each width at the bottom and the top of its range
  add_case<3, 89>({"MM31", false, 31, 72});
  add_case<4, 108>({"MM61", false, 61, 103});
  add_case<6, 172>({"MM127", false, 127, 169});
  add_case<3, 89, 1>({"k*2^40+1", true, 40, 81});
  add_case<5, 152, 3>({"k*2^100+1", true, 100, 141});
  add_case<8, 247, 6>({"k*2^200+1", true, 200, 241});
  add_case<3, 96>({"MM31", false, 31, 96});
  add_case<4, 120, 1>({"k*2^60+1", true, 60, 97});
  add_case<4, 128, 1>({"k*2^60+1", true, 60, 128});
  add_case<5, 140>({"MM89", false, 89, 129});
  add_case<5, 160>({"MM107", false, 107, 160});
  add_case<6, 188>({"MM127", false, 127, 188});
  add_case<6, 192, 4>({"k*2^140+1", true, 140, 192});
  add_case<7, 204, 5>({"k*2^170+1", true, 170, 193});
  add_case<7, 224, 5>({"k*2^170+1", true, 170, 224});
  add_case<8, 236, 6>({"k*2^200+1", true, 200, 225});
  add_case<8, 252, 6>({"k*2^200+1", true, 200, 252});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
