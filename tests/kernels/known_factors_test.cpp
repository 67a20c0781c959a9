// The program's table of published factors against tests/data/known_factors.tsv,
// row by row, and each row against GMP: the candidate form, the bit count and
// the division of MM_p or F_m.
#include <gmp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "selftest/known_factors.h"
#include "tf_harness.h"

// Walks the file and known_factors in step, so both must hold the same rows in the same order,
// then rebuilds each factor from its k. Fields are compared as text, which keeps a q wider than
// any machine integer exact. The second test needs no file, so an error shared by file and table
// still fails there.
TEST(KnownFactors, TableEqualsTheVectorFile) {
  std::ifstream tsv(VORN_SOURCE_DIR "/tests/data/known_factors.tsv");
  ASSERT_TRUE(tsv) << "known_factors.tsv not found";
  std::string line;
  std::getline(tsv, line);  // header
  int row = 0;
  while (std::getline(tsv, line)) {
    if (line.empty()) continue;
    // Guards the index below when the file has more rows; the count after the loop catches a
    // longer table.
    ASSERT_LT(row, known_factor_count) << "the table lacks " << line;
    const known_factor_t& f = known_factors[row++];
    std::istringstream fields(line);
    std::string kind, exponent, k, q, bits, m;
    fields >> kind >> exponent >> k >> q >> bits >> m;
    SCOPED_TRACE(line);
    EXPECT_EQ(f.fermat, kind == "F" ? 1 : 0);
    EXPECT_EQ(std::to_string(f.exponent), exponent);
    EXPECT_EQ(std::to_string(f.k), k);
    EXPECT_EQ(std::string(f.q), q);
    EXPECT_EQ(std::to_string(f.bits), bits);
    EXPECT_EQ(f.fermat ? std::to_string(f.m) : "-", m);
  }
  EXPECT_EQ(row, known_factor_count);
}

TEST(KnownFactors, EachRowDividesItsNumber) {
  mpz_t q, published, r, e, two, qm1;
  mpz_inits(q, published, r, e, two, qm1, nullptr);
  mpz_set_ui(two, 2);
  for (int i = 0; i < known_factor_count; i++) {
    const known_factor_t& f = known_factors[i];
    SCOPED_TRACE(f.q);
    tf_q_of_k(q, f.fermat, f.exponent, f.k);
    mpz_set_str(published, f.q, 10);
    EXPECT_EQ(mpz_cmp(q, published), 0);
    EXPECT_EQ((int)mpz_sizeinbase(q, 2), f.bits);
    // For Fermat rows the power uses m, as exponent is the n of q = k 2^n + 1.
    mpz_ui_pow_ui(e, 2, f.fermat ? (unsigned)f.m : f.exponent);
    mpz_powm(r, two, e, q);
    mpz_sub_ui(qm1, q, 1);
    // MM_p: 2^(2^p) = 2; F_m: 2^(2^m) = -1.
    EXPECT_EQ(mpz_cmp(r, f.fermat ? qm1 : two), 0);
  }
  mpz_clears(q, published, r, e, two, qm1, nullptr);
}
