// The self-test's cases. A kernel is tested at the bit levels where the kernel
// choice picks it, on candidates chosen so that the sieve must keep them (no
// sieving prime divides q) and alone in their class, so that the check record
// the host re-checks is theirs; and on every published factor it admits, in a
// window of its class among other candidates. The choice is deterministic.
#include "selftest/selftest_cases.h"

#include <algorithm>

#include "kernels/kernel_table.h"
#include "krange/krange.h"
#include "run/mystuff.h"
#include "selftest/known_factors.h"

namespace {

// -st's windows: this many k of the class on either side of the centre, a few
// dozen candidates in one block. -st2's reach into a second sieve window.
constexpr uint64_t kShortSpread = 64;

uint64_t splitmix64(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

unsigned pow2_mod(unsigned e, unsigned p) {
  uint64_t r = 1 % p, b = 2 % p;
  for (; e != 0; e >>= 1, b = b * b % p)
    if (e & 1) r = r * b % p;
  return (unsigned)r;
}

// q = a*k + 1 (mod p) for every sieving prime: a = 2*(2^p - 1) for MM_p, 2^n for k*2^n+1.
struct candidate_form_t {
  const std::vector<unsigned>* primes;
  std::vector<unsigned> a;
  candidate_form_t(const selftest_sieve_t& sieve, int fermat, unsigned exponent) : primes(&sieve.primes) {
    a.reserve(sieve.primes.size());
    for (unsigned p : sieve.primes) {
      const unsigned t = pow2_mod(exponent, p);
      a.push_back(fermat ? t : (unsigned)(2 * (uint64_t)((t + p - 1) % p) % p));
    }
  }
  // Whether no sieving prime above 11 divides q (2 to 11 are the class filter's).
  bool sieve_keeps(uint64_t k) const {
    for (size_t i = 0; i < primes->size(); i++) {
      const unsigned p = (*primes)[i];
      if (p <= 11) continue;
      if (((uint64_t)a[i] * (k % p) + 1) % p == 0) return false;
    }
    return true;
  }
};

struct case_stage_t {
  int fermat;
  unsigned exponent;
  int bits;  // bit_max_stage; bit_min = bits - 1
  uint64_t k_lo, k_hi;
};

bool make_stage(int fermat, unsigned exponent, int bits, case_stage_t* s) {
  if (fermat && (bits - 1 - (int)exponent < 0 || bits - (int)exponent > 64)) return false;
  s->fermat = fermat;
  s->exponent = exponent;
  s->bits = bits;
  s->k_lo = calculate_k_min(fermat, exponent, bits - 1);
  s->k_hi = calculate_k_max(fermat, exponent, bits);
  return s->k_lo >= 1 && s->k_lo <= s->k_hi;
}

// A k of the stage in a needed class whose candidate the sieve keeps, searched
// from a random start (or from the top) downwards, wrapping around. False
// when none is found within a bounded search.
bool pick_candidate(const case_stage_t& s, const candidate_form_t& form, uint64_t* seed, bool top, uint64_t* k_out) {
  const uint64_t span = s.k_hi - s.k_lo;
  uint64_t k = top ? s.k_hi : s.k_lo + (span == UINT64_MAX ? splitmix64(seed) : splitmix64(seed) % (span + 1));
  for (int tries = 0; tries < 100000; tries++) {
    if (class_needed(s.fermat, s.exponent, k, 0) && form.sieve_keeps(k)) {
      *k_out = k;
      return true;
    }
    k = k == s.k_lo ? s.k_hi : k - 1;
  }
  return false;
}

selftest_case_t class_case(int row, const case_stage_t& s, uint64_t k_base, uint64_t k_max, int factor,
                           selftest_record_t record) {
  selftest_case_t c;
  c.row = row;
  c.fermat = s.fermat;
  c.exponent = s.exponent;
  c.bit_min = s.bits - 1;
  c.bit_max_stage = s.bits;
  c.k_base = k_base;
  c.k_max = k_max;
  c.factor = factor;
  c.record = record;
  return c;
}

// The class of k from `spread` steps below to `spread` steps above it, within the stage.
void window_around(const case_stage_t& s, uint64_t k, uint64_t spread, uint64_t* k_base, uint64_t* k_max) {
  const uint64_t below = std::min(spread, (k - s.k_lo) / CLASS_MODULUS);
  const uint64_t above = std::min(spread, (s.k_hi - k) / CLASS_MODULUS);
  *k_base = k - below * CLASS_MODULUS;
  *k_max = k + above * CLASS_MODULUS;
}

// The lowest bit level the work file admits for the kernel's family.
int family_first_level(const kernel_row_t& row) {
  if (!row.fermat) return (int)row.n_min + 21;
  return std::max(65, (int)row.n_min + 33);
}

// The bit levels where the choice picks this row: above the limit of the row
// before it in its family, up to its own limit.
void own_levels(int r, int* lo, int* hi) {
  const kernel_row_t& row = kernel_rows[r];
  *lo = family_first_level(row);
  for (int i = r - 1; i >= 0; i--) {
    const kernel_row_t& prev = kernel_rows[i];
    if (prev.fermat == row.fermat && prev.n_min == row.n_min && prev.n_max == row.n_max) {
      *lo = std::max(*lo, prev.bit_limit + 1);
      break;
    }
  }
  *hi = row.bit_limit;
}

// The exponents of the row that have candidates of `bits` bits with k < 2^64:
// the smallest and the largest, and for -st2 one between them.
std::vector<unsigned> exponents_at(const kernel_row_t& row, int bits, selftest_level_t level) {
  if (!row.fermat) return {row.n_min};
  const int lo = std::max({28, (int)row.n_min, bits - 64});
  const int hi = std::min((int)row.n_max, bits - 1);
  if (lo > hi) return {};
  std::vector<unsigned> n = {(unsigned)lo};
  if (level == SELFTEST_LONG && hi - lo > 1) n.push_back((unsigned)((lo + hi) / 2));
  if (hi != lo) n.push_back((unsigned)hi);
  return n;
}

}  // namespace

std::vector<selftest_case_t> selftest_cases(int r, selftest_level_t level, const selftest_sieve_t& sieve,
                                            uint64_t sieve_bits) {
  const kernel_row_t& row = kernel_rows[r];
  std::vector<selftest_case_t> cases;
  uint64_t seed = 0x5E1F7E57ull * (uint64_t)(r + 1) + (uint64_t)level;
  // -st2's wide windows reach past one sieve window into the next.
  const uint64_t wide_spread = sieve_bits * 3 / 4;

  // The published factors the kernel admits, each in a window of its class.
  for (int f = 0; f < known_factor_count; f++) {
    const known_factor_t& kf = known_factors[f];
    if (!kernel_covers(row, kf.fermat, kf.exponent, kf.bits)) continue;
    case_stage_t s;
    if (!make_stage(kf.fermat, kf.exponent, kf.bits, &s)) continue;
    uint64_t k_base, k_max;
    window_around(s, kf.k, level == SELFTEST_LONG ? wide_spread : kShortSpread, &k_base, &k_max);
    cases.push_back(class_case(r, s, k_base, k_max, f, SELFTEST_RECORD_REQUIRED));
  }

  // Single candidates at the kernel's own bit levels: -st the lowest, the middle
  // and the highest, -st2 every one; a random k and the stage's top k.
  int lo, hi;
  own_levels(r, &lo, &hi);
  std::vector<int> levels;
  if (level == SELFTEST_LONG) {
    for (int b = lo; b <= hi; b++) levels.push_back(b);
  } else {
    levels = {lo, (lo + hi) / 2, hi};
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  }
  const int picks = level == SELFTEST_LONG ? 3 : 2;
  bool window_done = false;
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    const int bits = *it;
    for (unsigned n : exponents_at(row, bits, level)) {
      case_stage_t s;
      if (!make_stage(row.fermat, n, bits, &s)) continue;
      const candidate_form_t form(sieve, row.fermat, n);
      for (int j = 0; j < picks; j++) {
        uint64_t k;
        if (!pick_candidate(s, form, &seed, j == picks - 1, &k)) continue;
        cases.push_back(class_case(r, s, k, k, -1, SELFTEST_RECORD_OF_FIRST));
        // One window of many candidates at the kernel's highest level.
        if (!window_done && j == 0) {
          window_done = true;
          uint64_t k_base, k_max;
          window_around(s, k, level == SELFTEST_LONG ? wide_spread : kShortSpread, &k_base, &k_max);
          cases.push_back(class_case(r, s, k_base, k_max, -1, SELFTEST_RECORD_REQUIRED));
        }
      }
    }
  }
  return cases;
}
