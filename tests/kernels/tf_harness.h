// Test harness of the factoring kernels: runs one launch through the device
// layer on a chosen window and result buffer, and computes the expected values
// with GMP (the candidate q of a k and 2^(2^e) mod q).
#pragma once

#include <gmp.h>

#include <string>
#include <vector>

#include "kernels/int_types.h"
#include "kernels/kernel_table.h"
#include "selftest/known_factors.h"

struct tf_launch_t {
  const kernel_row_t* row;
  unsigned exponent;         // n for the Fermat search, p (ignored by the kernel) for MM
  unsigned __int128 k_base;  // below 2^64
  unsigned process_bits = 8192;
  int blocks = 1;
  std::vector<unsigned> set_bits;  // window bits to set
  int shared_bytes = -1;           // -1: the table's share for the most sieving primes
};

inline tf_launch_t tf_launch(const kernel_row_t* row, unsigned exponent, unsigned __int128 k_base) {
  tf_launch_t l;
  l.row = row;
  l.exponent = exponent;
  l.k_base = k_base;
  return l;
}

// Runs the launch with `res` as the result buffer before and after (100 words).
void tf_run(const tf_launch_t& launch, std::vector<unsigned>& res);
// The row of the kernel called `name` (fails the test when there is none).
const kernel_row_t* tf_row(const std::string& name);

// q of multiplier k: 2k(2^p - 1) + 1 for MM_p, k 2^n + 1 for the Fermat search.
void tf_q_of_k(mpz_t q, int fermat, unsigned exponent, unsigned __int128 k);
// 2^(2^e) mod q, e = p or n - 2.
void tf_residue(mpz_t r, int fermat, unsigned exponent, const mpz_t q);
// Whether the kernel must report q: r = 2 (MM), r = 1 or q - 1 (Fermat).
bool tf_reported(int fermat, const mpz_t q, const mpz_t r);
// The value of `words` words of res from `first` on.
void tf_mpz_of_words(mpz_t v, const std::vector<unsigned>& res, int first, int words);
std::string tf_hex(const mpz_t v);

// The published prime factors, the program's own table (known_factors.tsv).
using tf_known_factor_t = known_factor_t;
extern const std::vector<tf_known_factor_t> tf_known_factors;
