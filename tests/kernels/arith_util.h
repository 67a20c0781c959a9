// Helpers of the arithmetic tests: word arrays to and from the wide types, hex printing
// for failure messages, and operand generators that mix random words with the carry-breaking
// values (0, 1, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF).
#pragma once

#include <gmp.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/mpz.h"
#include "device/gpu.h"
#include "kernels/int_types.h"

namespace arith_test {

// z mod 2^(32n), for z of either sign
inline void mod_words(mpz_ptr r, mpz_srcptr z, int n) { mpz_fdiv_r_2exp(r, z, 32 * n); }

inline std::string hex_words(const unsigned* w, int n) {
  std::string s = "0x";
  char buf[16];
  for (int i = n - 1; i >= 0; i--) {
    snprintf(buf, sizeof buf, i == n - 1 ? "%08x" : "_%08x", w[i]);
    s += buf;
  }
  return s;
}

// Word arrays to the wide types and back, in host and device code.
template <int W>
__host__ __device__ uint_words<W> load(const unsigned* p) {
  uint_words<W> r;
  memcpy(r.d, p, sizeof r.d);
  return r;
}
template <int W>
__host__ __device__ void store(unsigned* p, const uint_words<W>& v) {
  memcpy(p, v.d, sizeof v.d);
}

// n words holding a value below 2^bits: each word random or one of the carry-breaking values
inline std::vector<unsigned> edge_words(std::mt19937_64& gen, int n, int bits) {
  static const unsigned special[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu};
  std::vector<unsigned> w(n);
  const int mode = (int)(gen() % 4);  // 0,1: random words; 2: mixed; 3: a run of one value
  const unsigned run = special[gen() % 6];
  for (int i = 0; i < n; i++) {
    if (mode <= 1)
      w[i] = (unsigned)gen();
    else if (mode == 2)
      w[i] = (gen() % 2) ? (unsigned)gen() : special[gen() % 6];
    else
      w[i] = run;
  }
  for (int i = 0; i < n; i++) {
    const int lo = 32 * i;
    if (lo >= bits)
      w[i] = 0;
    else if (bits - lo < 32)
      w[i] &= (1u << (bits - lo)) - 1u;
  }
  return w;
}

// a uniformly random value below 2^bits in n words
inline std::vector<unsigned> random_words(std::mt19937_64& gen, int n, int bits) {
  std::vector<unsigned> w(n);
  for (auto& x : w) x = (unsigned)gen();
  for (int i = 0; i < n; i++) {
    const int lo = 32 * i;
    if (lo >= bits)
      w[i] = 0;
    else if (bits - lo < 32)
      w[i] &= (1u << (bits - lo)) - 1u;
  }
  return w;
}

}  // namespace arith_test
