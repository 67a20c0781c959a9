// Device-layer launches and GMP oracles for the factoring-kernel tests.
#include "tf_harness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/gpu.h"

const std::vector<tf_known_factor_t> tf_known_factors = {
    {0, 31, 68745ull, "295257526626031", 49},
    {0, 31, 20269004ull, "87054709261955177", 57},
    {0, 31, 56474845800ull, "242557615644693265201", 68},
    {0, 31, 41448832329225ull, "178021379228511215367151", 78},
    {1, 36, 25709319373ull, "1766730974551267606529", 71},  // F28
    {1, 54, 4119ull, "74201307460556292097", 67},           // F52
    {1, 67, 9ull, "1328165573307087716353", 71},            // F63
    {1, 75, 5ull, "188894659314785808547841", 78},          // F73
    {1, 79, 5940341195ull, "3590715923977960355577974656860161", 112},                           // F77
    {1, 120, 7ull, "9304595970494411110326649421962412033", 123},                                // F117
    {1, 124, 5234775ull, "111331351706159727817280425663664652445286401", 147},                  // F122
    {1, 135, 1075441212722595ull, "46842071212744845599962218807393559947324348854918184961", 185},  // F132
    {1, 147, 17ull, "3032901347000164747248857685080177164813336577", 152},                     // F144
    {1, 167, 1835601567ull, "343390041044181900054983258125842173093877961821829176754177", 198},  // F164
    {1, 209, 3ull, "2468256835981809063232453773836025757474103798450369795022913537", 211},     // F207
};

const kernel_row_t* tf_row(const std::string& name) {
  for (int i = 0; i < kernel_row_count; i++)
    if (name == kernel_rows[i].name) return &kernel_rows[i];
  ADD_FAILURE() << "no kernel " << name;
  return nullptr;
}

void tf_run(const tf_launch_t& launch, std::vector<unsigned>& res) {
  ASSERT_EQ(res.size(), 100u);
  ASSERT_LT(launch.k_base >> 64, 1u);
  const size_t words = (size_t)launch.blocks * launch.process_bits / 32;
  std::vector<unsigned> bits(words, 0);
  for (unsigned b : launch.set_bits) {
    ASSERT_LT(b / 32, words);
    bits[b / 32] |= 1u << (b % 32);
  }
  unsigned* d_bits = nullptr;
  unsigned* d_res = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&d_bits, words * 4), cudaSuccess);
  ASSERT_EQ(cudaMalloc((void**)&d_res, 400), cudaSuccess);
  cudaMemcpy(d_bits, bits.data(), words * 4, cudaMemcpyHostToDevice);
  cudaMemcpy(d_res, res.data(), 400, cudaMemcpyHostToDevice);
  // The smallest share of the table, as with the most sieving primes.
  const int shared_bytes =
      launch.shared_bytes >= 0
          ? launch.shared_bytes
          : (int)((unsigned long long)launch.process_bits * 4 * kernel_shared_percentage(100000) / 100);
  launch.row->launch(launch.blocks, shared_bytes, launch.exponent, int96_from_u64((unsigned long long)launch.k_base),
                     d_bits, launch.process_bits, d_res, launch.bit_min);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaMemcpy(res.data(), d_res, 400, cudaMemcpyDeviceToHost);
  cudaFree(d_bits);
  cudaFree(d_res);
}

static void mpz_set_u128(mpz_t v, unsigned __int128 x) {
  mpz_set_ui(v, (unsigned long)(x >> 64));
  mpz_mul_2exp(v, v, 64);
  mpz_add_ui(v, v, (unsigned long)x);
}

void tf_q_of_k(mpz_t q, int fermat, unsigned exponent, unsigned __int128 k) {
  mpz_set_u128(q, k);
  if (fermat) {
    mpz_mul_2exp(q, q, exponent);
  } else {
    mpz_t m;
    mpz_init(m);
    mpz_ui_pow_ui(m, 2, exponent);
    mpz_sub_ui(m, m, 1);
    mpz_mul(q, q, m);
    mpz_mul_2exp(q, q, 1);
    mpz_clear(m);
  }
  mpz_add_ui(q, q, 1);
}

void tf_residue(mpz_t r, int fermat, unsigned exponent, const mpz_t q) {
  mpz_t e, two;
  mpz_inits(e, two, nullptr);
  mpz_ui_pow_ui(e, 2, fermat ? exponent - 2 : exponent);
  mpz_set_ui(two, 2);
  mpz_powm(r, two, e, q);
  mpz_clears(e, two, nullptr);
}

bool tf_reported(int fermat, const mpz_t q, const mpz_t r) {
  if (!fermat) return mpz_cmp_ui(r, 2) == 0;
  mpz_t qm1;
  mpz_init(qm1);
  mpz_sub_ui(qm1, q, 1);
  const bool yes = mpz_cmp_ui(r, 1) == 0 || mpz_cmp(r, qm1) == 0;
  mpz_clear(qm1);
  return yes;
}

void tf_mpz_of_words(mpz_t v, const std::vector<unsigned>& res, int first, int words) {
  mpz_import(v, (size_t)words, -1, sizeof(unsigned), 0, 0, res.data() + first);
}

std::string tf_hex(const mpz_t v) {
  char* s = mpz_get_str(nullptr, 16, v);
  std::string out(s);
  void (*freefunc)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &freefunc);
  freefunc(s, std::strlen(s) + 1);
  return out;
}
