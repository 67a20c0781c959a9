// The check a merge applies to every factor line: the published factors pass,
// neighbours of them and malformed lines fail, and every answer agrees with
// GMP's test of the same divisibility.
#include <gmp.h>
#include <gtest/gtest.h>

#include <string>

#include "bignum/factor_check.h"
#include "common/mpz.h"
#include "selftest/known_factors.h"

namespace {

// GMP's answer: q divides 2^(2^p-1) - 1 (MM) or 2^(2^m) + 1 (F).
bool gmp_divides(bool fermat, unsigned e, const std::string& digits) {
  mpz q(digits.c_str()), exp, r, two("2");
  mpz_ui_pow_ui(exp.z, 2, e);
  if (!fermat) mpz_sub_ui(exp.z, exp.z, 1);
  mpz_powm(r.z, two.z, exp.z, q.z);
  if (fermat) {
    mpz_add_ui(r.z, r.z, 1);
    mpz_mod(r.z, r.z, q.z);
    return mpz_sgn(r.z) == 0;
  }
  return mpz_cmp_ui(r.z, 1) == 0;
}

TEST(FactorCheck, PublishedFactorsPassAndTheirNeighboursFail) {
  ASSERT_GT(known_factor_count, 0);
  for (int i = 0; i < known_factor_count; i++) {
    const known_factor_t& f = known_factors[i];
    const unsigned e = f.fermat ? (unsigned)f.m : f.exponent;
    const std::string name = (f.fermat ? "F" : "MM") + std::to_string(e);
    SCOPED_TRACE(name + " " + f.q);
    EXPECT_TRUE(factor_divides(name, f.q));
    EXPECT_TRUE(gmp_divides(f.fermat, e, f.q));
    // The same digits against a neighbouring number, and the odd neighbours of q.
    EXPECT_FALSE(factor_divides((f.fermat ? "F" : "MM") + std::to_string(e + 1), f.q));
    for (int delta : {-2, 2}) {
      mpz q(f.q);
      if (delta < 0)
        mpz_sub_ui(q.z, q.z, 2);
      else
        mpz_add_ui(q.z, q.z, 2);
      const std::string other = mpz_string(q, 10);
      EXPECT_EQ(factor_divides(name, other), gmp_divides(f.fermat, e, other)) << other;
    }
  }
}

TEST(FactorCheck, MalformedLinesFail) {
  const struct {
    const char* name;
    const char* digits;
  } cases[] = {
      {"MM31", "12345"},  // the forged line of a part's results file
      {"MM31", ""},
      {"MM31", "0"},
      {"MM31", "1"},
      {"MM31", "2"},
      {"MM31", "-87054709261955177"},
      {"MM31", "087054709261955177"},
      {"MM31", "87054709261955177x"},
      {"MM", "87054709261955177"},
      {"MM031", "87054709261955177"},
      {"M31", "87054709261955177"},
      {"F", "1766730974551267606529"},
      {"F4", "641"},
      {"MM99999", "87054709261955177"},
      {"k*2^36+1", "1766730974551267606529"},
      {"MM31",
       "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
       "12345678901234567890123456789012345678901234567890123"},
  };
  for (const auto& c : cases) EXPECT_FALSE(factor_divides(c.name, c.digits)) << c.name << " " << c.digits;
  // F5's factor 641 (m = 5, the smallest the check takes).
  EXPECT_TRUE(factor_divides("F5", "641"));
  EXPECT_TRUE(factor_divides("MM31", "87054709261955177"));
}

}  // namespace
