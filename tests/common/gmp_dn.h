// Conversions between dn numbers (a count, then the limbs) and GMP integers, and
// operands that stress carries and borrows, for checking the dn arithmetic
// against GMP.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bignum/dn.h"
#include "common/mpz.h"

inline void dn_to_mpz(mpz_ptr z, const unsigned int* a) { words_to_mpz(z, a + 1, (int)a[0]); }

// The limbs of z without leading zero limbs (0 for z = 0).
inline unsigned int limbs_of(mpz_srcptr z) {
  return (unsigned int)((mpz_sizeinbase(z, 2) + 31) / 32) * (mpz_sgn(z) != 0);
}

// Fills a with the value of z in exactly `count` limbs (count must hold z).
inline void mpz_to_dn(unsigned int* a, const mpz_t z, unsigned int count) {
  for (unsigned int i = 0; i <= count; i++) a[i] = 0;
  size_t written = 0;
  mpz_export(a + 1, &written, -1, sizeof(unsigned int), 0, 0, z);
  a[0] = count;
}

inline std::string dn_hex(const unsigned int* a) {
  std::string s = "count " + std::to_string(a[0]) + ":";
  char w[12];
  for (unsigned int i = a[0]; i >= 1; i--) {
    std::snprintf(w, sizeof w, " %08x", a[i]);
    s += w;
  }
  return s;
}

// A limb that breaks carries: the edge values or runs of one and zero bits
// with random lengths, sometimes a plain random word.
inline unsigned int hard_limb(std::mt19937_64& rng) {
  static const unsigned int edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE};
  switch (rng() % 4) {
    case 0: return edges[rng() % (sizeof edges / sizeof edges[0])];
    case 1: {
      unsigned int v = 0;
      int bit = 0;
      bool ones = rng() & 1;
      while (bit < 32) {
        int run = 1 + (int)(rng() % 12);
        for (int i = 0; i < run && bit < 32; i++, bit++)
          if (ones) v |= 1u << bit;
        ones = !ones;
      }
      return v;
    }
    default: return (unsigned int)rng();
  }
}

// `limbs` limbs of hard values with a non-zero top limb (zero for limbs = 0),
// stored with `extra` zero limbs above them in the count.
inline void hard_dn(unsigned int* a, std::mt19937_64& rng, unsigned int limbs, unsigned int extra) {
  for (unsigned int i = 1; i <= limbs; i++) a[i] = hard_limb(rng);
  if (limbs > 0 && a[limbs] == 0) a[limbs] = 1 + (unsigned int)(rng() % 0xFFFFFFFF);
  for (unsigned int i = limbs + 1; i <= limbs + extra; i++) a[i] = 0;
  a[0] = limbs + extra;
}
