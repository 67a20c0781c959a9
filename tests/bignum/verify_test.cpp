// The CPU re-check of check records planted with residues computed by GMP, its
// stop messages (exact output, and the result that ends the run), and the Fermat index of
// the published Fermat factors.
#include <gmp.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bignum/dn.h"
#include "bignum/verify.h"
#include "common/candidate.h"
#include "common/gmp_dn.h"
#include "device/gpu.h"
#include "selftest/known_factors.h"

namespace {

using record_t = std::array<unsigned int, CHECK_RECORD_WORDS>;

// 2^(2^e) mod q.
mpz power_of_power(const mpz& q, unsigned int e) {
  mpz exp, r, two("2");
  mpz_ui_pow_ui(exp.z, 2, e);
  mpz_powm(r.z, two.z, exp.z, q.z);
  return r;
}

void put_words(unsigned int* words, const mpz& v, unsigned int n) {
  unsigned int dn[DN_WORDS];
  mpz_to_dn(dn, v.z, n);
  for (unsigned int i = 0; i < n; i++) words[i] = dn[1 + i];
}

// A check record of n words for q with residue g.
record_t make_record(const mpz& q, const mpz& g, unsigned int n) {
  record_t r{};
  r[0] = n;
  put_words(&r[1], q, n);
  put_words(&r[1 + n], g, n);
  return r;
}

bool has_divisor_below(const mpz& q, unsigned int limit) {
  for (unsigned int d = 2; d < limit; d++)
    if (mpz_fdiv_ui(q.z, d) == 0) return true;
  return false;
}

// The first candidate 2*k*(2^p-1)+1 (MM) or k*2^n+1 (Fermat, k odd) from k
// on without a divisor below 2000: what the sieve lets through.
mpz clean_candidate(bool fermat, unsigned int exponent, unsigned long long k) {
  mpz q;
  for (;; k++) {
    if (fermat && k % 2 == 0) continue;
    candidate_q(q, fermat, exponent, k);
    if (!has_divisor_below(q, 2000)) return q;
  }
}

mpz times(const mpz& q, unsigned long m) {
  mpz r;
  mpz_mul_ui(r.z, q.z, m);
  return r;
}

// What the check of a record that passes prints.
std::string capture_check(const record_t& record, unsigned int e, int verbosity) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(validate_check_record(record.data(), e, verbosity));
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string verifying_line(unsigned int e, const mpz& q, const mpz& g) {
  return "Verifying (2^(2^" + std::to_string(e) + ")) % " + mpz_string(q, 10) + " = " + mpz_string(g, 10) + "\n";
}

struct pass_case {
  const char* name;
  mpz q;
  unsigned int words;  // record length n
  unsigned int e;
};

std::vector<pass_case> pass_cases() {
  return {
      {"MM31 published factor", mpz("242557615644693265201"), 3, 31},
      {"MM31 candidate", clean_candidate(false, 31, 1ull << 40), 3, 31},
      {"MM31 candidate, extra zero limbs", clean_candidate(false, 31, 1ull << 40), 5, 31},
      {"MM127 candidate", clean_candidate(false, 127, (1ull << 50) + 3), 6, 127},
      {"Fermat n=28 candidate", clean_candidate(true, 28, (1ull << 40) + 1), 3, 26},
      {"F28 factor tested at n=30 (residue q-1)", mpz("1766730974551267606529"), 3, 28},
      {"Fermat n=223 candidate near 252 bits", clean_candidate(true, 223, (1ull << 28) + 5), 8, 221},
  };
}

TEST(ValidateCheckRecord, PassesMatchingResidues) {
  for (const pass_case& c : pass_cases()) {
    SCOPED_TRACE(std::string(c.name) + ": q = " + mpz_string(c.q, 10));
    const mpz g = power_of_power(c.q, c.e);
    const record_t record = make_record(c.q, g, c.words);
    EXPECT_EQ(capture_check(record, c.e, 1), "");
    EXPECT_EQ(capture_check(record, c.e, 3), verifying_line(c.e, c.q, g));
  }
}

// The check without the stop: each fault comes back as its own result, silently.
TEST(CheckRecord, ReturnsTheFaultInsteadOfStopping) {
  const mpz q = clean_candidate(false, 61, 1ull << 45);
  const mpz g = power_of_power(q, 61);
  mpz wrong;
  mpz_add_ui(wrong.z, g.z, 1);
  mpz_mod(wrong.z, wrong.z, q.z);
  record_t too_long = make_record(q, g, 4);
  too_long[0] = 10;
  struct {
    const char* name;
    record_t record;
    check_record_result_t result;
    unsigned int divisor;
  } cases[] = {
      {"right", make_record(q, g, 4), CHECK_RECORD_OK, 0},
      {"wrong residue", make_record(q, wrong, 4), CHECK_RECORD_MISMATCH, 0},
      {"q divisible by 7", make_record(times(q, 7), g, 5), CHECK_RECORD_CLASS, 0},
      {"q divisible by 251", make_record(times(q, 251), g, 5), CHECK_RECORD_SIEVE, 251},
      {"record too long", too_long, CHECK_RECORD_BAD_LENGTH, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned int divisor = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_record(c.record.data(), 61, 1, &divisor), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(divisor, c.divisor);
  }
}

// Small divisors from 257 up are only warned about, and only at verbosity 3.
TEST(ValidateCheckRecord, WarnsAboutDivisorsFrom257) {
  const mpz base = clean_candidate(false, 61, 1ull << 45);
  const mpz q = times(base, 257 * 1999);
  const mpz g = power_of_power(q, 61);
  const record_t record = make_record(q, g, 5);
  EXPECT_EQ(capture_check(record, 61, 1), "");
  const std::string warning = "  Only occasionally should GPU sieve let small factors slip through\n";
  EXPECT_EQ(capture_check(record, 61, 3), verifying_line(61, q, g) + "WARNING: Factor divisible by 257." + warning +
                                              "WARNING: Factor divisible by 1999." + warning);
}

// What the check of a record that fails prints; the run then ends.
std::string refused_check(const record_t& record, unsigned int e, int verbosity) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(validate_check_record(record.data(), e, verbosity));
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(ValidateCheckRecord, StopsOnBadRecords) {
  const mpz base = clean_candidate(false, 89, 1ull << 35);
  const mpz g = power_of_power(base, 89);
  const std::string sieve = "ERROR: GPU sieve problems.  Factor divisible by ";
  const std::string class_problems = "ERROR: Class problems.  Factor divisible by 2, 3, 5, 7, or 11\n";
  const std::string mismatch = "ERROR: Verifying on CPU failed.\tRemainder didn't match. Possible problems exist.\n";

  mpz wrong_low = g, wrong_high = g;
  mpz_add_ui(wrong_low.z, g.z, 1);
  mpz high_bit;
  mpz_ui_pow_ui(high_bit.z, 2, 32 * 4 + 3);
  mpz_xor(wrong_high.z, g.z, high_bit.z);
  mpz_fdiv_r(wrong_high.z, wrong_high.z, base.z);
  record_t zero_length{};
  record_t too_long = make_record(base, g, 5);
  too_long[0] = 10;

  struct bad_case {
    const char* name;
    record_t record;
    int verbosity;
    std::string output;
  };
  const mpz q13 = times(base, 13);
  const bad_case cases[] = {
      {"divisible by 13", make_record(q13, power_of_power(q13, 89), 5), 1, sieve + "13\n"},
      {"divisible by 13, verbosity 3", make_record(q13, g, 5), 3, verifying_line(89, q13, g) + sieve + "13\n"},
      {"divisible by 17 and 19", make_record(times(base, 17 * 19), g, 5), 1, sieve + "17\n"},
      {"divisible by 251", make_record(times(base, 251), g, 5), 1, sieve + "251\n"},
      {"divisible by 3", make_record(times(base, 3), g, 5), 1, class_problems},
      {"divisible by 11", make_record(times(base, 11 * 13), g, 5), 1, class_problems},
      {"even", make_record(times(base, 2), g, 5), 1, class_problems},
      {"empty record", zero_length, 1, class_problems},
      {"residue off in the low limb", make_record(base, wrong_low, 5), 1, mismatch},
      {"residue off in a high limb", make_record(base, wrong_high, 5), 1, mismatch},
      {"residue not reduced (q itself)", make_record(base, base, 5), 1, mismatch},
      {"record longer than the buffer", too_long, 1,
       "ERROR: Verifying on CPU failed.\tCheck record length 10 is invalid.\n"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused_check(c.record, 89, c.verbosity), c.output);
  }
}

// A residue wrong in a single word, at each word position of every record length the
// kernels use, or wrong by q: the re-check must compare every word, not a part of the
// number, and must not reduce the residue it was given.
TEST(ValidateCheckRecord, StopsOnAResidueWrongInOneWord) {
  const std::string mismatch = "ERROR: Verifying on CPU failed.\tRemainder didn't match. Possible problems exist.\n";
  for (unsigned int n = 3; n <= 8; n++) {
    // k*2^m+1 of nearly 32n bits: every word of q and of its residue is in use
    const unsigned int m = 32 * n - 40;
    const mpz q = clean_candidate(true, m, (1ull << 37) + 1);
    const mpz g = power_of_power(q, m - 2);
    ASSERT_EQ(mpz_sizeinbase(g.z, 2) > 32 * (n - 1), true) << "the residue's top word is empty";
    for (unsigned int word = 0; word < n; word++) {
      // the lowest or the highest bit of the word, by turns
      const unsigned int flip = word % 2 ? 0x80000000u : 1u;
      record_t record = make_record(q, g, n);
      record[1 + n + word] ^= flip;
      SCOPED_TRACE("n=" + std::to_string(n) + " word " + std::to_string(word));
      EXPECT_EQ(refused_check(record, m - 2, 1), mismatch);
    }
    mpz plus_q;
    mpz_add(plus_q.z, g.z, q.z);
    SCOPED_TRACE("n=" + std::to_string(n) + " residue + q");
    EXPECT_EQ(refused_check(make_record(q, plus_q, n), m - 2, 1), mismatch);
  }
}

// The wrapper reads the record from the device buffer into words 80..99 of the
// host buffer and tests it with e = n - 2 for a Fermat assignment.
TEST(ValidateExponentiation, CopiesTheRecordFromTheDevice) {
  const mpz q = clean_candidate(true, 40, (1ull << 41) + 1);
  const record_t record = make_record(q, power_of_power(q, 38), 4);
  std::vector<unsigned int> host(100, 0xAAAAAAAA);
  unsigned int* device = nullptr;
  ASSERT_EQ(cudaMalloc((void**)&device, 400), cudaSuccess);
  std::vector<unsigned int> planted(100, 0x55555555);
  std::copy(record.begin(), record.end(), planted.begin() + 80);
  ASSERT_EQ(cudaMemcpy(device, planted.data(), 400, cudaMemcpyHostToDevice), cudaSuccess);

  testing::internal::CaptureStdout();
  EXPECT_TRUE(validate_exponentiation(host.data(), device, stage_t{1, 40, 78, 79, 0, 0}, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(std::equal(record.begin(), record.end(), host.begin() + 80));
  EXPECT_EQ(host[79], 0xAAAAAAAAu);  // words below the record are left alone
  cudaFree(device);
}

// The published Fermat factors, at n = m + 2 (residue q - 1) and at larger n
// (residue 1), stored as entry 1 of the buffer behind another entry.
TEST(WhichFermatNumber, FindsTheIndexOfPublishedFactors) {
  int rows = 0;
  for (int row = 0; row < known_factor_count; row++) {
    const known_factor_t& f = known_factors[row];
    if (!f.fermat) continue;
    rows++;
    const int m = f.m;
    const std::string q_text = f.q, m_text = std::to_string(m);
    const mpz q(f.q);
    const unsigned int w = (unsigned int)(f.bits + 31) / 32;
    for (int n : {m + 2, (int)f.exponent, std::min(m + 8, 223)}) {
      SCOPED_TRACE("q = " + q_text + " (F" + m_text + ") at n = " + std::to_string(n));
      std::vector<unsigned int> res(100, 0);
      res[1] = w;
      for (unsigned int i = 0; i < w; i++) res[2 + i] = 0x12345679;  // entry 0: another factor
      put_words(&res[2 + w], q, w);
      EXPECT_EQ(which_fermat_number(res.data(), (unsigned int)n, 1), m);
    }
  }
  EXPECT_GT(rows, 0);
}

}  // namespace
