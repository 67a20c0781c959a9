// Published prime factors of MM31 and of Fermat numbers: the known answers of
// the self-test and of the kernel tests. The table is kept equal to
// tests/data/known_factors.tsv, which a test compares it with row by row.
#pragma once

#include <cstdint>

struct known_factor_t {
  int fermat;         // 0: q = 2*k*(2^p-1)+1 of MM_p; 1: q = k*2^n+1
  unsigned exponent;  // p or n
  uint64_t k;
  const char* q;  // decimal
  int bits;       // 2^(bits-1) <= q < 2^bits
  int m;          // Fermat: q divides F_m (n >= m+2); MM: 0
};

extern const known_factor_t known_factors[];
extern const int known_factor_count;
