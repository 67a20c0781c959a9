// k bounds of a bit level and the class filter, checked against published
// edge values and against GMP: k_min(b) = floor(2^(b-1) / M_p) for MM_p and
// 2^(b-n) for k*2^n+1, and the class filter against q mod 8, 3, 5, 7, 11.
#include <gmp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/candidate.h"
#include "krange/krange.h"

namespace {

constexpr uint64_t kAll = UINT64_MAX;
const unsigned kMersenneExponents[] = {31, 61, 89, 107, 127};

uint64_t to_u64(const mpz_t z) {
  EXPECT_LE(mpz_sizeinbase(z, 2), 64u);
  uint64_t v = 0;
  mpz_export(&v, nullptr, -1, sizeof(v), 0, 0, z);
  return v;
}

struct bound_case_t {
  int fermat;
  unsigned exponent;
  int bits;
  bool upper;
  uint64_t expected;
};

TEST(KRange, EdgeValues) {
  const bound_case_t cases[] = {
      {0, 31, 63, false, (1ull << 31) + 1},                 // second term appears at b = 63
      {0, 31, 62, false, 1ull << 30},                       // ... and not one bit below
      {0, 31, 64, true, 4294967297ull},                     // 2^32 + 2 - 1
      {0, 31, 94, false, (1ull << 62) + (1ull << 31) + 1},  // third term at b = 94
      {0, 31, 95, true, (1ull << 63) + (1ull << 32) + 2 - 1},
      {0, 61, 123, false, (1ull << 61) + 1},
      {0, 61, 122, false, 1ull << 60},
      {0, 61, 125, true, (1ull << 63) + 4 - 1},
      {0, 127, 147, false, 1ull << 19},
      {0, 127, 191, true, (1ull << 63) - 1},
      {1, 40, 100, false, 1ull << 60},
      {1, 40, 104, true, kAll},   // d = 64
      {1, 40, 104, false, kAll},  // d = 64: both bounds are 2^64 - 1
      {1, 40, 103, true, (1ull << 63) - 1},
      {1, 223, 224, false, 2},
      {1, 223, 224, true, 1},
      {1, 4294967295u, 255, false, 0},  // far outside any band: no overflow on the way
      {1, 2147483648u, 255, true, 0},
      {1, 28, 255, true, kAll},
  };
  for (const bound_case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << "fermat " << c.fermat << " exponent " << c.exponent << " bits " << c.bits
                                    << (c.upper ? " k_max" : " k_min"));
    EXPECT_EQ(c.upper ? calculate_k_max(c.fermat, c.exponent, c.bits) : calculate_k_min(c.fermat, c.exponent, c.bits),
              c.expected);
  }
}

TEST(KRange, MersenneBoundsMatchGmp) {
  mpz_t m, q;
  mpz_inits(m, q, nullptr);
  for (unsigned p : kMersenneExponents) {
    mpz_ui_pow_ui(m, 2, p);
    mpz_sub_ui(m, m, 1);
    for (int b = (int)p + 20; b <= (int)p + 64; b++) {
      SCOPED_TRACE(testing::Message() << "p " << p << " bits " << b);
      mpz_ui_pow_ui(q, 2, (unsigned long)(b - 1));
      mpz_fdiv_q(q, q, m);
      const uint64_t expected = to_u64(q);
      EXPECT_EQ(calculate_k_min(0, p, b), expected);
      EXPECT_EQ(calculate_k_max(0, p, b), expected - 1);
    }
  }
  mpz_clears(m, q, nullptr);
}

TEST(KRange, FermatBoundsOverBands) {
  for (unsigned n = 28; n <= 223; n++) {
    for (int d = 1; d <= 64; d++) {
      SCOPED_TRACE(testing::Message() << "n " << n << " d " << d);
      const int b = (int)n + d;
      const uint64_t lo = d == 64 ? kAll : 1ull << d;
      const uint64_t hi = d == 64 ? kAll : (1ull << d) - 1;
      EXPECT_EQ(calculate_k_min(1, n, b), lo);
      EXPECT_EQ(calculate_k_max(1, n, b), hi);
      EXPECT_EQ(calculate_k_min(2, n, b), lo);  // any non-zero kind is the Fermat form
    }
  }
}

const uint64_t kClassStarts[] = {0, 1, 2, 4619, (1ull << 40) + 17, 0x123456789abcdefull, kAll - 5000};

TEST(ClassNeeded, ExactlyNineHundredSixtyClasses) {
  std::vector<std::pair<int, unsigned>> kinds;
  for (unsigned p : kMersenneExponents) kinds.push_back({0, p});
  // 2^n mod 3, 5, 7, 11 repeats with period 60: n = 28 ... 87 meets every case.
  for (unsigned n = 28; n <= 87; n++) kinds.push_back({1, n});
  kinds.push_back({1, 223});
  for (auto [fermat, exponent] : kinds) {
    for (uint64_t k_min : kClassStarts) {
      int count = 0;
      for (int c = 0; c < 4620; c++) count += class_needed(fermat, exponent, k_min, c);
      EXPECT_EQ(count, 960) << "fermat " << fermat << " exponent " << exponent << " k_min " << k_min;
    }
  }
}

// q = 2*k*M_p + 1 or k*2^n + 1 built exactly, then reduced.
TEST(ClassNeeded, AgreesWithResiduesOfTheCandidate) {
  const std::pair<int, unsigned> kinds[] = {{0, 31}, {0, 61}, {0, 89}, {0, 107}, {0, 127},
                                            {1, 28}, {1, 29}, {1, 30}, {1, 31},  {1, 223}};
  mpz_t q;
  mpz_init(q);
  for (auto [fermat, exponent] : kinds) {
    for (uint64_t k_min : kClassStarts) {
      for (int c = 0; c < 4620; c++) {
        const uint64_t k = k_min + (uint64_t)c;
        candidate_q(q, fermat, exponent, k);
        bool needed = mpz_odd_p(q) && mpz_fdiv_ui(q, 3) && mpz_fdiv_ui(q, 5) && mpz_fdiv_ui(q, 7) && mpz_fdiv_ui(q, 11);
        if (!fermat) needed = needed && (mpz_fdiv_ui(q, 8) == 1 || mpz_fdiv_ui(q, 8) == 7);
        if (fermat) needed = needed && (k & 1);
        ASSERT_EQ(class_needed(fermat, exponent, k_min, c), needed ? 1 : 0)
            << "fermat " << fermat << " exponent " << exponent << " k_min " << k_min << " class " << c;
      }
    }
  }
  mpz_clear(q);
}

TEST(ClassNeeded, NamedCases) {
  EXPECT_EQ(class_needed(0, 127, 0, 0), 1);  // q = 1
  EXPECT_EQ(class_needed(0, 127, 0, 2), 0);  // q = 5 mod 8
  EXPECT_EQ(class_needed(1, 40, 0, 4), 0);   // even k
  EXPECT_EQ(class_needed(1, 40, 1, 3), 0);
}

TEST(KRangeDeathTest, UnsupportedMersenneExponentIsFatal) {
  // The message goes to stdout; send it to stderr so that the matcher sees it.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        calculate_k_min(0, 13, 60);
      },
      testing::ExitedWithCode(1), "Bad calculate_k_min call");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        calculate_k_max(0, 13, 60);
      },
      testing::ExitedWithCode(1), "Bad calculate_k_max call");
}

// A line's first stage: its next bit level alone with Stages=1, else all of it; the
// number and the k bounds go with it.
TEST(FirstStage, NextBitLevelOrTheWholeLine) {
  struct {
    stage_t line;
    bool one_bit;
    int bit_max;  // of the first stage
  } const cases[] = {
      {{0, 61, 81, 84, 0, 0}, true, 82},        {{0, 61, 81, 84, 0, 0}, false, 84},
      {{0, 61, 81, 82, 0, 0}, true, 82},        {{1, 40, 64, 70, 1000, 5000}, true, 65},
      {{1, 40, 64, 70, 1000, 5000}, false, 70},
  };
  for (const auto& c : cases) {
    const stage_t s = first_stage(c.line, c.one_bit);
    SCOPED_TRACE(std::to_string(c.line.bit_min) + " to " + std::to_string(c.line.bit_max));
    EXPECT_EQ(s.bit_max, c.bit_max);
    EXPECT_EQ(s.bit_min, c.line.bit_min);
    EXPECT_EQ(s.fermat, c.line.fermat);
    EXPECT_EQ(s.exponent, c.line.exponent);
    EXPECT_EQ(s.k_min, c.line.k_min);
    EXPECT_EQ(s.k_max, c.line.k_max);
  }
}

}  // namespace
