// The candidate factors q(k) of the numbers searched, built with GMP as the
// tests' and benchmarks' oracle: q = 2k(2^p - 1) + 1 for MM_p, q = k*2^n + 1
// for the Fermat search (p or n the exponent).
#pragma once

#include "common/mpz.h"

// The factor of k in q(k) = k*step + 1: 2(2^p - 1), or 2^n.
inline void candidate_step(mpz_ptr step, int fermat, unsigned exponent) {
  mpz_ui_pow_ui(step, 2, exponent);
  if (!fermat) {
    mpz_sub_ui(step, step, 1);
    mpz_mul_2exp(step, step, 1);
  }
}

inline void candidate_q(mpz_ptr q, int fermat, unsigned exponent, mpz_srcptr k) {
  mpz step;
  candidate_step(step, fermat, exponent);
  mpz_mul(q, k, step);
  mpz_add_ui(q, q, 1);
}

inline void candidate_q(mpz_ptr q, int fermat, unsigned exponent, unsigned __int128 k) {
  mpz zk;
  mpz_set_u128(zk, k);
  candidate_q(q, fermat, exponent, zk);
}
