// Whole stages on all cores: vorn's class loop on the device layer (the class
// set-up, the sieve and the factoring kernel of every needed class, as the
// program runs them) beside the loop a user would write with GMP over the same
// k range: the same classes and the same sieving primes removed by a plain
// sieve over k, then 2^(2^e) mod q by mpz_powm for every survivor, on as many
// threads as the layer has workers. k starts near 2^40.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cpu/cpu_controls.h"
#include "device/gpu.h"
#include "device/test_controls.h"
#include "kernels/kernel_table.h"
#include "kernels/result_layout.h"
#include "krange/krange.h"
#include "run/class_runner.h"
#include "run/mystuff.h"
#include "sieve/gpusieve.h"

namespace {

struct stage_case_t {
  const char* label;
  int fermat;
  unsigned exponent;
  bool large;  // also a stage of large classes (minutes for the wider numbers)
};

constexpr stage_case_t kCases[] = {
    {"MM31", 0, 31, true}, {"MM61", 0, 61, false},  {"MM89", 0, 89, false},  {"MM127", 0, 127, false},
    {"F40", 1, 40, true},  {"F100", 1, 100, false}, {"F150", 1, 150, false}, {"F200", 1, 200, false},
};

// A class of 15 kernel blocks of the default GPUSieveProcessSize: one round of
// blocks for 15 workers, and stages of some seconds to a minute. A small
// class holds fewer multipliers than one block takes, so that the class
// set-up dominates.
constexpr uint64_t kStageClass = 15 * 8192;
constexpr uint64_t kSmallClass = 4096;
// Eight rounds of blocks per class: the kernel's share of a class as in long searches.
constexpr uint64_t kLargeClass = 120 * 8192;

// The stage whose first k is the first at or above 2^40, and its k range of
// `per_class` multipliers per class.
struct bench_stage_t {
  int fermat;
  unsigned exponent;
  int bit_min;
  uint64_t k_lo, k_hi;
};

bench_stage_t make_stage(const stage_case_t& c, uint64_t per_class) {
  bench_stage_t s{c.fermat, c.exponent, 1, 0, 0};
  while (calculate_k_min(c.fermat, c.exponent, s.bit_min) < (uint64_t)1 << 40) s.bit_min++;
  s.k_lo = calculate_k_min(c.fermat, c.exponent, s.bit_min);
  s.k_hi = s.k_lo + CLASS_MODULUS * per_class - 1;
  const uint64_t top = calculate_k_max(c.fermat, c.exponent, s.bit_min + 1);
  if (s.k_hi > top) s.k_hi = top;
  return s;
}

// The run-state record as the program has it with the default vorn.ini.
void stage_record(mystuff_t* m, const bench_stage_t& s) {
  mystuff_init(m);
  m->stage.fermat = s.fermat;
  m->stage.exponent = s.exponent;
  m->stage.bit_min = s.bit_min;
  m->stage.bit_max = s.bit_min + 1;
  m->stage.k_min = s.k_lo;
  m->stage.k_max = s.k_hi;
  m->verbosity = 0;
  m->sieve.size = 128 << 20;
  m->sieve.processing_size = 8192;
  m->sieve.primes_auto = 1;
}

// shape: the sieve's shape on the layer (cpu/sieve_path.h), nullptr: the program's.
void vorn_stage(benchmark::State& state, const stage_case_t* c, uint64_t per_class, const char* shape) {
  const bench_stage_t s = make_stage(*c, per_class);
  vorn_layer_set_workers(0);
  vorn_layer_set_sieve_path(shape);
  static mystuff_t m;
  stage_record(&m, s);
  cudaHostAlloc((void**)&m.h_RES, RES_WORDS * sizeof(unsigned), 0);
  cudaMalloc((void**)&m.d_RES, RES_WORDS * sizeof(unsigned));
  m.kernel = find_kernel(s.fermat, s.exponent, m.stage.bit_max);
  gpusieve_free(&m.sieve);
  int factors = 0;
  uint64_t classes = 0;
  for (auto _ : state) {
    factors = 0;
    for (int cl = 0; cl < CLASS_MODULUS; cl++) {
      if (!class_needed(s.fermat, s.exponent, s.k_lo, cl)) continue;
      run_class_windows(s.k_lo + (uint64_t)cl, s.k_hi, &m, nullptr, nullptr);
      factors += (int)m.h_RES[RES_COUNT];
      classes++;
    }
  }
  const double n = (double)state.iterations();
  const double kernel_ms = (double)m.kernel_ns / 1e6 / n;
  state.counters["setup_ms"] = (double)m.setup_ns / 1e6 / n;
  state.counters["sieve_ms"] = (double)m.sieve_ns / 1e6 / n;
  state.counters["kernel_ms"] = kernel_ms;
  state.counters["setup_per_kernel"] = (double)m.setup_ns / (double)m.kernel_ns;
  state.counters["sieve_per_kernel"] = (double)m.sieve_ns / (double)m.kernel_ns;
  // Where the first window is sieved with the set-up, its time is the set-up's: the two together.
  state.counters["setup_sieve_per_kernel"] = (double)(m.setup_ns + m.sieve_ns) / (double)m.kernel_ns;
  state.counters["class_us"] = (double)(m.setup_ns + m.sieve_ns + m.kernel_ns) / 1e3 / (double)classes;
  state.counters["factors"] = factors;
  state.SetLabel(std::string(m.kernel->name) + " bits " + std::to_string(s.bit_min) + "-" +
                 std::to_string(s.bit_min + 1) + " k " + std::to_string(s.k_lo) + "+" +
                 std::to_string(s.k_hi - s.k_lo + 1) + " primes=" + std::to_string(m.sieve.primes) +
                 " workers=" + std::to_string(vorn_layer_workers()));
  gpusieve_free(&m.sieve);
  cudaFree(m.d_RES);
  cudaFreeHost(m.h_RES);
  vorn_layer_set_sieve_path(nullptr);
}

// -1/m mod l for m = (q - 1)/k: q(k) = k*m + 1 is divisible by l exactly when
// k = root (mod l); l when l divides m (then l divides no candidate).
unsigned sieve_root(const mpz_t m, unsigned l, mpz_t scratch) {
  mpz_set_ui(scratch, l);
  mpz_t inv;
  mpz_init(inv);
  unsigned root = l;
  if (mpz_invert(inv, m, scratch) != 0) root = (unsigned)((l - mpz_get_ui(inv)) % l);
  mpz_clear(inv);
  return root;
}

// The user's loop: threads take chunks of the k range, keep the k of needed
// classes, sieve them with the same primes (the first gpu_sieve_primes primes
// but 2, 3, 5, 7 and 11, which the classes take) and test every survivor.
void gmp_stage(benchmark::State& state, const stage_case_t* c, uint64_t per_class) {
  const bench_stage_t s = make_stage(*c, per_class);
  mystuff_t m;
  stage_record(&m, s);
  gpusieve_free(&m.sieve);
  gpusieve_init(&m.sieve, m.stage);  // only for the prime count the program would sieve with
  const unsigned count = (unsigned)m.sieve.primes;
  gpusieve_free(&m.sieve);
  std::vector<unsigned> primes(count);
  tiny_soe(count, primes.data());
  primes.erase(primes.begin(), primes.begin() + 5);

  mpz_t mult, exp2, scratch;
  mpz_inits(mult, exp2, scratch, nullptr);
  if (s.fermat) {
    mpz_set_ui(mult, 1);
    mpz_mul_2exp(mult, mult, s.exponent);
  } else {
    mpz_ui_pow_ui(mult, 2, s.exponent);
    mpz_sub_ui(mult, mult, 1);
    mpz_mul_2exp(mult, mult, 1);
  }
  // MM_p: q divides 2^(2^p - 1) - 1 exactly when 2^(2^p) = 2 (mod q); k*2^n+1
  // divides F_(n-2) exactly when 2^(2^(n-2)) = -1 (mod q).
  mpz_ui_pow_ui(exp2, 2, s.fermat ? s.exponent - 2 : s.exponent);
  std::vector<unsigned> roots(primes.size());
  for (size_t i = 0; i < primes.size(); i++) roots[i] = sieve_root(mult, primes[i], scratch);
  std::vector<unsigned char> needed(CLASS_MODULUS);
  for (int cl = 0; cl < CLASS_MODULUS; cl++) needed[cl] = (unsigned char)class_needed(s.fermat, s.exponent, s.k_lo, cl);

  const int threads = vorn_layer_workers();
  constexpr uint64_t kChunk = 1u << 21;
  const uint64_t chunks = (s.k_hi - s.k_lo) / kChunk + 1;
  std::atomic<int> factors{0};
  std::atomic<uint64_t> tested{0};
  for (auto _ : state) {
    std::atomic<uint64_t> next{0};
    factors = 0;
    tested = 0;
    auto work = [&] {
      std::vector<unsigned char> keep(kChunk);
      mpz_t k, q, r, two;
      mpz_inits(k, q, r, two, nullptr);
      mpz_set_ui(two, 2);
      uint64_t my_tested = 0;
      for (uint64_t ch; (ch = next.fetch_add(1)) < chunks;) {
        const uint64_t k0 = s.k_lo + ch * kChunk;
        const uint64_t len = s.k_hi - k0 + 1 < kChunk ? s.k_hi - k0 + 1 : kChunk;
        for (uint64_t i = 0; i < len; i++) keep[i] = needed[(ch * kChunk + i) % CLASS_MODULUS];
        for (size_t pi = 0; pi < primes.size(); pi++) {
          const unsigned l = primes[pi];
          if (roots[pi] == l) continue;
          const unsigned at = (unsigned)(k0 % l);
          for (uint64_t i = roots[pi] >= at ? roots[pi] - at : roots[pi] + l - at; i < len; i += l) keep[i] = 0;
        }
        for (uint64_t i = 0; i < len; i++) {
          if (!keep[i]) continue;
          mpz_set_ui(k, k0 + i);
          mpz_mul(q, k, mult);
          mpz_add_ui(q, q, 1);
          mpz_powm(r, two, exp2, q);
          my_tested++;
          if (s.fermat ? (mpz_add_ui(r, r, 1), mpz_cmp(r, q) == 0) : mpz_cmp_ui(r, 2) == 0) factors++;
        }
      }
      tested += my_tested;
      mpz_clears(k, q, r, two, nullptr);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; t++) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }
  state.counters["factors"] = factors.load();
  state.counters["candidates"] = (double)tested;
  state.SetLabel("mpz_powm, threads=" + std::to_string(threads) + " primes=" + std::to_string(count));
  mpz_clears(mult, exp2, scratch, nullptr);
}

const bool registered = [] {
  for (const stage_case_t& c : kCases) {
    for (uint64_t per_class : {kStageClass, kSmallClass, kLargeClass}) {
      if (per_class == kLargeClass && !c.large) continue;
      const std::string name = std::string(c.label) + "/" +
                               (per_class == kSmallClass   ? "small_class"
                                : per_class == kLargeClass ? "large_class"
                                                           : "stage");
      auto add = [&](const std::string& what, auto fn, auto... args) {
        benchmark::RegisterBenchmark((name + "/" + what).c_str(), fn, &c, per_class, args...)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
      };
      add("vorn", vorn_stage, (const char*)nullptr);
      add("vorn_gpu_shape", vorn_stage, "gpu");
      add("gmp", gmp_stage);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
