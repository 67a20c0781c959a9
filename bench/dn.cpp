// Speed of the host multi-precision numbers beside GMP in the same run: the
// CPU re-check's 2^(2^e) mod q for factor sizes of the kernels, and decimal
// printing of a factor.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstring>

#include "bignum/dn.h"
#include "common/candidate.h"
#include "common/gmp_dn.h"

namespace {

// q = k*2^n + 1 with a 29-bit k: n + 29 bits, up to the largest factor size.
void fermat_candidate(mpz_t q, unsigned int n) { candidate_q(q, 1, n, 0x1E3779B9u); }

// The exponentiation of the check, e = n - 2 squarings from 2^16.
void BM_dn_power_check(benchmark::State& state) {
  const unsigned int n = (unsigned int)state.range(0);
  mpz_t q;
  mpz_init(q);
  fermat_candidate(q, n);
  unsigned int qd[DN_WORDS];
  mpz_to_dn(qd, q, limbs_of(q));
  mpz_clear(q);
  for (auto _ : state) {
    unsigned int v[DN_WORDS] = {1, 0x10000};
    for (unsigned int j = 4; j < n - 2; j++) {
      dn_mul(v, v, v);
      dn_mod(v, qd, v);
    }
    benchmark::DoNotOptimize(v);
  }
  state.counters["bits"] = (double)(n + 29);
}

void BM_gmp_power_check(benchmark::State& state) {
  const unsigned int n = (unsigned int)state.range(0);
  mpz_t q, v;
  mpz_init(q);
  mpz_init(v);
  fermat_candidate(q, n);
  for (auto _ : state) {
    mpz_set_ui(v, 0x10000);
    for (unsigned int j = 4; j < n - 2; j++) {
      mpz_mul(v, v, v);
      mpz_mod(v, v, q);
    }
    benchmark::DoNotOptimize(v->_mp_d);
  }
  state.counters["bits"] = (double)(n + 29);
  mpz_clear(q);
  mpz_clear(v);
}

void BM_dn_print(benchmark::State& state) {
  unsigned int a[DN_WORDS] = {8};
  for (int i = 1; i <= 8; i++) a[i] = 0x9E3779B9u * (unsigned int)i;
  char text[160];
  for (auto _ : state) {
    dn_print(a, text);
    benchmark::DoNotOptimize(text);
  }
}

void BM_gmp_print(benchmark::State& state) {
  unsigned int a[8];
  for (int i = 0; i < 8; i++) a[i] = 0x9E3779B9u * (unsigned int)(i + 1);
  mpz_t z;
  mpz_init(z);
  mpz_import(z, 8, -1, sizeof(unsigned int), 0, 0, a);
  char text[160];
  for (auto _ : state) {
    mpz_get_str(text, 10, z);
    benchmark::DoNotOptimize(text);
  }
  mpz_clear(z);
}

}  // namespace

// n = 60, 140 and 223: 89-, 169- and 252-bit candidates (3, 6 and 8 words).
BENCHMARK(BM_dn_power_check)->Arg(60)->Arg(140)->Arg(223);
BENCHMARK(BM_gmp_power_check)->Arg(60)->Arg(140)->Arg(223);
BENCHMARK(BM_dn_print);
BENCHMARK(BM_gmp_print);
BENCHMARK_MAIN();
