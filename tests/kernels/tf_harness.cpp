// Device-layer launches and GMP oracles for the factoring-kernel tests.
#include "tf_harness.h"

#include <gtest/gtest.h>

#include "common/candidate.h"
#include "device/gpu.h"

// Gives the kernel tests two separate routes to a result: tf_run launches a table row on the
// device, and the GMP functions compute what it should have found. tf_residue supplies the residue
// that tf_reported judges, and tf_mpz_of_words turns result words into a number to compare with
// it.
const std::vector<tf_known_factor_t> tf_known_factors(known_factors, known_factors + known_factor_count);

const kernel_row_t* tf_row(const std::string& name) {
  for (int i = 0; i < kernel_row_count; i++)
    if (name == kernel_rows[i].name) return &kernel_rows[i];
  ADD_FAILURE() << "no kernel " << name;
  return nullptr;
}

// A failed ASSERT returns only from here, so the caller carries on with res unchanged.
void tf_run(const tf_launch_t& launch, std::vector<unsigned>& res) {
  ASSERT_EQ(res.size(), 100u);
  // The launch takes k_base as 64 bits; larger values would be cut silently.
  ASSERT_LT(launch.k_base >> 64, 1u);
  const size_t words = (size_t)launch.blocks * launch.process_bits / 32;
  std::vector<unsigned> bits(words, 0);
  for (unsigned b : launch.set_bits) {
    // Bit 8200 is bit 8 of word 256, so it needs a second block at the default size.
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
                     d_bits, launch.process_bits, d_res);
  // Waits for the kernel before the results are copied back.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  cudaMemcpy(res.data(), d_res, 400, cudaMemcpyDeviceToHost);
  cudaFree(d_bits);
  cudaFree(d_res);
}

void tf_q_of_k(mpz_t q, int fermat, unsigned exponent, unsigned __int128 k) { candidate_q(q, fermat, exponent, k); }

void tf_residue(mpz_t r, int fermat, unsigned exponent, const mpz_t q) {
  mpz_t e, two;
  mpz_inits(e, two, nullptr);
  // Needs n of at least 2, as the subtraction is unsigned.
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
  // A divisor of F_(n-2) leaves q - 1; one of a smaller F_m has been squared on to 1.
  const bool yes = mpz_cmp_ui(r, 1) == 0 || mpz_cmp(r, qm1) == 0;
  mpz_clear(qm1);
  return yes;
}

void tf_mpz_of_words(mpz_t v, const std::vector<unsigned>& res, int first, int words) {
  mpz_import(v, (size_t)words, -1, sizeof(unsigned), 0, 0, res.data() + first);
}

std::string tf_hex(const mpz_t v) { return mpz_string(v, 16); }
