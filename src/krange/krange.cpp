// k bounds of a bit level and the class filter for both candidate forms.
#include "krange/krange.h"

#include <cstdio>
#include <cstdlib>

#include "kernels/kernel_table.h"

namespace {

// 2^e as a term of the k bound: terms below 1 are dropped, and anything that
// does not fit 64 bits saturates so that the caller can tell.
uint64_t pow2_term(int64_t e) {
  if (e < 0) return 0;
  if (e > 63) return UINT64_MAX;
  return (uint64_t)1 << e;
}

uint64_t add_saturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The leading part of 2^bits / (2*M_p) (MM) or 2^(bits-n) (Fermat), without
// the "minus one" of the upper bound; UINT64_MAX when it does not fit.
uint64_t k_bound(int fermat, unsigned exponent, int bits) {
  if (fermat) return pow2_term((int64_t)bits - (int64_t)exponent);
  // bits - 1 - p, then one further term per p bits while it stays >= 1.
  const int p = (int)exponent;
  uint64_t sum = 0;
  for (int e = bits - 1 - p; e >= 0; e -= p) sum = add_saturated(sum, pow2_term(e));
  return sum;
}

unsigned pow2_mod(unsigned e, unsigned m) {
  unsigned r = 1 % m;
  for (unsigned base = 2 % m; e != 0; e >>= 1, base = base * base % m) {
    if (e & 1) r = r * base % m;
  }
  return r;
}

}  // namespace

uint64_t calculate_k_min(int fermat, unsigned exponent, int bits) {
  if (!fermat && !supported_mm(exponent)) {
    std::printf("Bad calculate_k_min call\n");
    std::exit(1);
  }
  return k_bound(fermat, exponent, bits);
}

uint64_t bit_level_first_k(int fermat, unsigned exponent, int bits) { return k_bound(fermat, exponent, bits); }

uint64_t calculate_k_max(int fermat, unsigned exponent, int bits) {
  if (!fermat && !supported_mm(exponent)) {
    std::printf("Bad calculate_k_max call\n");
    std::exit(1);
  }
  const uint64_t bound = k_bound(fermat, exponent, bits);
  // A bound of 2^64 or more (the Fermat d = 64 case) leaves every k below it.
  if (bound == UINT64_MAX) return UINT64_MAX;
  return bound == 0 ? 0 : bound - 1;
}

int class_needed(int fermat, unsigned exponent, uint64_t k_min, int c) {
  const uint64_t k = k_min + (uint64_t)(int64_t)c;
  static const unsigned small_primes[] = {3, 5, 7, 11};
  if (fermat) {
    // q = k*2^n + 1: k must be odd, and q free of 3, 5, 7, 11.
    if ((k & 1) == 0) return 0;
    for (unsigned m : small_primes) {
      if ((pow2_mod(exponent, m) * (unsigned)(k % m) + 1) % m == 0) return 0;
    }
    return 1;
  }
  // q = 2*k*M_p + 1 with M_p = 2^p - 1; q mod m = (a_m * (k mod m) + 1) mod m
  // with a_m = 2*M_p mod m. M_p = 7 mod 8, so q mod 8 is 1 or 7 only for
  // k = 0 or 1 mod 4.
  const unsigned q8 = (6 * (unsigned)(k % 8) + 1) % 8;
  if (q8 != 1 && q8 != 7) return 0;
  for (unsigned m : small_primes) {
    const unsigned a = 2 * ((pow2_mod(exponent, m) + m - 1) % m) % m;
    if ((a * (unsigned)(k % m) + 1) % m == 0) return 0;
  }
  return 1;
}

void stage_k_range(const stage_t& stage, uint64_t* k_lo, uint64_t* k_hi) {
  uint64_t lo = calculate_k_min(stage.fermat, stage.exponent, stage.bit_min);
  if (stage.k_min > lo) lo = stage.k_min;
  uint64_t hi = calculate_k_max(stage.fermat, stage.exponent, stage.bit_max);
  if (stage.k_max != 0 && stage.k_max < hi) hi = stage.k_max;
  *k_lo = lo;
  *k_hi = hi;
}
