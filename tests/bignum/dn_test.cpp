// The dn numbers checked against GMP: random operands made of carry-breaking
// limbs, zero top limbs in the counts, every aliasing of result and operands,
// the quotient-estimate corner of dn_mod, and the decimal printers.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bignum/dn.h"
#include "common/gmp_dn.h"
#include "common/seed.h"

namespace {

// Runs the multi-limb routines and GMP on the same operands and requires equal values and, for the
// arithmetic results, the expected limb counts. A number is an array with its limb count in word 0
// and its limbs from word 1, lowest first. A table of operations feeds one shared checker that
// repeats each operation with the result apart from the operands and on top of them. The later
// tests aim at chosen corner values, comparisons, single-word helpers and the decimal printers;
// each random test seeds its own generator.
enum alias_t { kSeparate, kResultIsA, kResultIsB, kAllSame };

// One row of the operation table. `run` takes its result last and `oracle` takes it first, and the
// flags state preconditions that check_op() establishes before calling either.
struct binary_op {
  const char* name;
  std::function<void(unsigned int*, unsigned int*, unsigned int*)> run;
  std::function<void(mpz_t, const mpz_t, const mpz_t)> oracle;
  unsigned int max_a, max_b;  // operand sizes in limbs
  bool needs_a_ge_b, needs_b_nonzero;
  // Expected result count from the normalised operand counts and the result.
  std::function<unsigned int(unsigned int, unsigned int, const mpz_t)> count;
};

// The count rules differ: a sum or remainder is normalised, a difference keeps the count of a even
// if its top limbs cancel, and a product has na + nb limbs even if the top one is zero, so 2 * 3
// is stored as {2, 6, 0}. Two 31-limb terms can carry into a 32nd limb.
const binary_op kOps[] = {
    {"add", dn_add, mpz_add, 31, 31, false, false,
     [](unsigned int, unsigned int, const mpz_t r) { return limbs_of(r); }},
    {"sub", dn_sub, mpz_sub, 31, 31, true, false, [](unsigned int na, unsigned int, const mpz_t) { return na; }},
    {"mul", dn_mul, mpz_mul, 20, 20, false, false,
     [](unsigned int na, unsigned int nb, const mpz_t) { return na + nb; }},
    {"mod", dn_mod, mpz_fdiv_r, 32, 17, false, true,
     [](unsigned int, unsigned int, const mpz_t r) { return limbs_of(r); }},
};

// Checks one operation under one aliasing for `rounds` random operand pairs. The GMP copies are
// made before the call, so they hold the inputs even when the result overwrites them.
void check_op(const binary_op& op, alias_t alias, std::mt19937_64& rng, int rounds) {
  mpz za, zb, zr, zexp;
  for (int round = 0; round < rounds; round++) {
    unsigned int a[DN_WORDS], b[DN_WORDS], r[DN_WORDS];
    unsigned int la = (unsigned int)(rng() % (op.max_a + 1));
    // In the all-same case b becomes a copy of a, so the divisor can only be kept non-zero by
    // giving a at least one limb.
    if (alias == kAllSame && op.needs_b_nonzero && la == 0) la = 1;
    unsigned int lb = (unsigned int)(rng() % (op.max_b + 1));
    if (alias == kAllSame) lb = la;
    if (op.needs_b_nonzero && lb == 0) lb = 1;
    hard_dn(a, rng, la, (unsigned int)(rng() % 3));
    hard_dn(b, rng, lb, (unsigned int)(rng() % 3));
    if (alias == kAllSame) std::memcpy(b, a, sizeof a);
    dn_to_mpz(za.z, a);
    dn_to_mpz(zb.z, b);
    // Arrays and GMP values are swapped together so that they stay paired.
    if (op.needs_a_ge_b && mpz_cmp(za.z, zb.z) < 0) {
      std::swap(a, b);
      mpz_swap(za.z, zb.z);
    }
    op.oracle(zexp.z, za.z, zb.z);
    const std::string trace = std::string(op.name) + " alias " + std::to_string(alias) + " round " +
                              std::to_string(round) + "\n a = " + dn_hex(a) + "\n b = " + dn_hex(b);
    SCOPED_TRACE(trace);
    // Taken from the GMP values and not from a[0] and b[0], whose counts may include zero top
    // limbs; an operation that carried such a count into its result fails below.
    const unsigned int na = limbs_of(za.z), nb = limbs_of(zb.z);

    switch (alias) {
      case kSeparate: op.run(a, b, r); break;
      case kResultIsA:
        std::memcpy(r, a, sizeof a);
        op.run(r, b, r);
        break;
      case kResultIsB:
        std::memcpy(r, b, sizeof b);
        op.run(a, r, r);
        break;
      case kAllSame:
        std::memcpy(r, a, sizeof a);
        op.run(r, r, r);
        break;
    }
    dn_to_mpz(zr.z, r);
    ASSERT_EQ(mpz_cmp(zr.z, zexp.z), 0) << "result " << dn_hex(r) << "\n expected " << mpz_string(zexp.z, 10);
    ASSERT_EQ(r[0], op.count(na, nb, zexp.z)) << "result " << dn_hex(r);
    // Only the values are compared, so an operand whose count the operation normalised still
    // passes.
    if (alias == kSeparate) {  // inputs keep their values
      dn_to_mpz(zr.z, a);
      ASSERT_EQ(mpz_cmp(zr.z, za.z), 0);
      dn_to_mpz(zr.z, b);
      ASSERT_EQ(mpz_cmp(zr.z, zb.z), 0);
    }
  }
}

// Sixteen combinations of 1500 rounds each, 24000 in all. The generator restarts for each, so a
// change to one operation does not shift the operands of the next.
TEST(DnArithmetic, MatchesGmpForEveryAliasing) {
  for (const binary_op& op : kOps) {
    for (alias_t alias : {kSeparate, kResultIsA, kResultIsB, kAllSame}) {
      std::mt19937_64 rng(test_seed(12345 + alias));
      check_op(op, alias, rng, 1500);
    }
  }
}

TEST(DnArithmetic, SquareMatchesGmp) {
  std::mt19937_64 rng(test_seed(777));
  mpz za, zr, zexp;
  for (int round = 0; round < 1000; round++) {
    unsigned int a[DN_WORDS], r[DN_WORDS];
    hard_dn(a, rng, (unsigned int)(rng() % 21), (unsigned int)(rng() % 3));
    SCOPED_TRACE(dn_hex(a));
    dn_to_mpz(za.z, a);
    mpz_mul(zexp.z, za.z, za.z);
    const bool in_place = round & 1;
    if (in_place) {
      std::memcpy(r, a, sizeof a);
      dn_square(r, r);
    } else {
      dn_square(a, r);
    }
    dn_to_mpz(zr.z, r);
    ASSERT_EQ(mpz_cmp(zr.z, zexp.z), 0);
    // The square of n limbs counts 2n even with a zero on top: 3 becomes {2, 9, 0}.
    ASSERT_EQ(r[0], 2 * limbs_of(za.z));
  }
}

// A divisor whose top limbs are 1 and 0 makes the double quotient of a dividend
// head near 2^64 round to exactly 2^32, one more than a limb holds.
TEST(DnMod, DivisorHeadOneZeroEndsWithExactRemainder) {
  std::mt19937_64 rng(test_seed(4242));
  mpz za, zb, zr, zexp;
  for (int round = 0; round < 400; round++) {
    unsigned int a[DN_WORDS], b[DN_WORDS], r[DN_WORDS];
    const unsigned int nb = 2 + (unsigned int)(rng() % 8);
    const unsigned int na = nb + (unsigned int)(rng() % 9);
    hard_dn(b, rng, nb, 0);
    b[nb] = 1;
    b[nb - 1] = 0;
    if (round % 2)
      for (unsigned int i = 1; i < nb - 1; i++) b[i] = 0;  // b = 2^(32(nb-1))
    hard_dn(a, rng, na, 0);
    // The two top limbs form 2^64 - 1 - k with k < 1024. Doubles just below 2^64 are 2048 apart,
    // so every such head rounds up to 2^64, and divided by the divisor's head 2^32 it gives 2^32.
    a[na] = 0xFFFFFFFF;
    a[na - 1] = 0xFFFFFFFF - (unsigned int)(rng() % 1024);
    SCOPED_TRACE("a = " + dn_hex(a) + "\n b = " + dn_hex(b));
    dn_to_mpz(za.z, a);
    dn_to_mpz(zb.z, b);
    mpz_fdiv_r(zexp.z, za.z, zb.z);
    dn_mod(a, b, r);
    dn_to_mpz(zr.z, r);
    ASSERT_EQ(mpz_cmp(zr.z, zexp.z), 0) << dn_hex(r);
  }
}

TEST(DnMod, SmallCases) {
  struct mod_case {
    std::vector<unsigned int> a, b, expected;  // dn words, count first
  };
  const mod_case cases[] = {
      {{2, 5, 0}, {1, 7}, {1, 5}},                                // a < b: a itself, normalised
      {{2, 9, 3}, {3, 9, 3, 0}, {0}},                             // a = b: zero
      {{0}, {1, 3}, {0}},                                         // zero dividend
      {{2, 0, 1}, {1, 1}, {0}},                                   // divisor 1
      {{2, 0xFFFFFFFF, 0xFFFFFFFF}, {2, 0, 1}, {1, 0xFFFFFFFF}},  // 2^64-1 mod 2^32
  };
  for (const mod_case& c : cases) {
    unsigned int a[DN_WORDS] = {}, b[DN_WORDS] = {}, r[DN_WORDS] = {};
    std::copy(c.a.begin(), c.a.end(), a);
    std::copy(c.b.begin(), c.b.end(), b);
    SCOPED_TRACE("a = " + dn_hex(a) + " b = " + dn_hex(b));
    dn_mod(a, b, r);
    // Comparing from r[0] on checks the count as well as the limbs, so a zero remainder must come
    // back as {0} and not as {1, 0}.
    EXPECT_EQ(std::vector<unsigned int>(r, r + 1 + r[0]), c.expected);
  }
}

TEST(DnCompare, MatchesGmpAndIgnoresZeroTopLimbs) {
  struct cmp_case {
    std::vector<unsigned int> a, b;
    int equal, greater_or_equal;
  };
  const cmp_case cases[] = {
      {{2, 0, 0}, {0}, 1, 1},  // zero with a count equals zero
      {{0}, {3, 0, 0, 0}, 1, 1},
      {{3, 5, 0, 0}, {1, 5}, 1, 1},  // same value, different counts
      {{3, 5, 0, 0}, {1, 6}, 0, 0},  // larger count, smaller value
      {{2, 0, 1}, {1, 0xFFFFFFFF}, 0, 1},
      {{2, 1, 7}, {2, 2, 7}, 0, 0},  // decided by the low limb
      {{1, 1}, {0}, 0, 1},
  };
  for (const cmp_case& c : cases) {
    unsigned int a[DN_WORDS] = {}, b[DN_WORDS] = {};
    std::copy(c.a.begin(), c.a.end(), a);
    std::copy(c.b.begin(), c.b.end(), b);
    SCOPED_TRACE("a = " + dn_hex(a) + " b = " + dn_hex(b));
    EXPECT_EQ(dn_equal(a, b), c.equal);
    EXPECT_EQ(dn_greater_or_equal(a, b), c.greater_or_equal);
    // The comparison strips zero top limbs from its operand in place, so a caller's array may come
    // back with a smaller count.
    EXPECT_TRUE(a[0] == 0 || a[a[0]] != 0) << "a not normalised";
  }

  std::mt19937_64 rng(test_seed(99));
  mpz za, zb;
  for (int round = 0; round < 3000; round++) {
    unsigned int a[DN_WORDS], b[DN_WORDS];
    const unsigned int la = (unsigned int)(rng() % 6);
    hard_dn(a, rng, la, (unsigned int)(rng() % 3));
    if (rng() % 3 == 0) {  // often the same value, or a near one, with another count
      std::memcpy(b, a, sizeof a);
      // Up to two zero limbs are added above the la limbs, which alters the count but not the
      // value; the single flipped bit, when there is one, then lets one limb decide the
      // comparison.
      b[0] = la + (unsigned int)(rng() % 3);
      for (unsigned int i = la + 1; i <= b[0]; i++) b[i] = 0;
      if (la > 0 && rng() % 2) b[1 + rng() % la] ^= 1u << (rng() % 32);
    } else {
      hard_dn(b, rng, (unsigned int)(rng() % 6), (unsigned int)(rng() % 3));
    }
    dn_to_mpz(za.z, a);
    dn_to_mpz(zb.z, b);
    SCOPED_TRACE("a = " + dn_hex(a) + " b = " + dn_hex(b));
    const int cmp = mpz_cmp(za.z, zb.z);
    ASSERT_EQ(dn_equal(a, b), cmp == 0);
    ASSERT_EQ(dn_greater_or_equal(a, b), cmp >= 0);
  }
}

TEST(DnModInt, MatchesGmp) {
  const unsigned int moduli[] = {1, 2, 3, 13, 251, 257, 1999, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFB, 0xFFFFFFFF};
  std::mt19937_64 rng(test_seed(5));
  mpz za;
  for (int round = 0; round < 400; round++) {
    unsigned int a[DN_WORDS];
    hard_dn(a, rng, (unsigned int)(rng() % 17), (unsigned int)(rng() % 3));
    dn_to_mpz(za.z, a);
    for (unsigned int m : moduli) {
      SCOPED_TRACE(dn_hex(a) + " mod " + std::to_string(m));
      ASSERT_EQ(dn_mod_int(a, m), mpz_fdiv_ui(za.z, m));
    }
  }
}

// The step is one unit of the top limb, except when that limb is 1 with another below it: it would
// become 0, so the count drops and the limb below becomes 0xFFFFFFFF. {3, 0, 0, 1}, which is 2^64,
// turns into 2^64 - 2^32.
TEST(DnDecTopWord, StepsTheEstimateDown) {
  struct dec_case {
    std::vector<unsigned int> before, after;
  };
  const dec_case cases[] = {
      {{1, 9}, {1, 8}},
      {{3, 0, 0, 7}, {3, 0, 0, 6}},
      {{2, 0, 1}, {1, 0xFFFFFFFF}},  // top limb 1: 0xFFFFFFFF one position lower
      {{3, 0, 0, 1}, {2, 0, 0xFFFFFFFF}},
      {{2, 0, 0xFFFFFFFF}, {2, 0, 0xFFFFFFFE}},
  };
  for (const dec_case& c : cases) {
    unsigned int a[DN_WORDS] = {};
    std::copy(c.before.begin(), c.before.end(), a);
    SCOPED_TRACE(dn_hex(a));
    dn_dec_top_word(a);
    EXPECT_EQ(std::vector<unsigned int>(a, a + 1 + a[0]), c.after);
  }
}

// Copying drops the two zero top limbs of the four counted; normalising zero in place leaves count
// 0.
TEST(DnNormalize, CopyNormalises) {
  unsigned int a[DN_WORDS] = {4, 3, 2, 0, 0};
  unsigned int r[DN_WORDS] = {};
  dn_copy(a, r);
  EXPECT_EQ(std::vector<unsigned int>(r, r + 1 + r[0]), (std::vector<unsigned int>{2, 3, 2}));
  unsigned int z[DN_WORDS] = {2, 0, 0};
  dn_normalize(z);
  EXPECT_EQ(z[0], 0u);
}

// The printers against mpz_get_str: random values of every size, the largest
// values of each width and zero stored with a non-zero count.
TEST(DecimalText, MatchesGmp) {
  mpz z;
  char text[200];

  unsigned int max512[DN_WORDS] = {16};
  for (int i = 1; i <= 16; i++) max512[i] = 0xFFFFFFFF;
  dn_print(max512, text);
  mpz_ui_pow_ui(z.z, 2, 512);
  mpz_sub_ui(z.z, z.z, 1);
  EXPECT_EQ(text, mpz_string(z.z, 10));
  EXPECT_EQ(std::string(text).size(), 155u);

  int192 max192;
  for (unsigned int& w : max192.d) w = 0xFFFFFFFF;
  print_dez192(text, max192);
  EXPECT_EQ(std::string(text), "6277101735386680763835789423207666416102355444464034512895");

  int96 v96 = {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
  print_dez96(v96, text);
  EXPECT_EQ(std::string(text), "79228162514264337593543950335");
  // 10^19 still fits in 64 bits, and its nineteen zeros must all be printed and not dropped as if
  // they led the number.
  v96 = int96_from_u64(10000000000000000000ull);
  print_dez96(v96, text);
  EXPECT_EQ(std::string(text), "10000000000000000000");

  unsigned int zero[DN_WORDS] = {2, 0, 0};
  dn_print(zero, text);
  EXPECT_STREQ(text, "0");
  int512 zero512{};
  print_dez512(text, zero512);
  EXPECT_STREQ(text, "0");

  // 17 limbs: only the low 512 bits are shown.
  unsigned int wide[DN_WORDS] = {17};
  for (int i = 1; i <= 17; i++) wide[i] = 0x01000000u * (unsigned int)i + 3;
  dn_print(wide, text);
  // Lowering the count after printing cuts off limb 17, so GMP holds the value modulo 2^512 that
  // the text should show.
  wide[0] = 16;
  dn_to_mpz(z.z, wide);
  EXPECT_EQ(text, mpz_string(z.z, 10));

  std::mt19937_64 rng(test_seed(31337));
  for (int round = 0; round < 500; round++) {
    unsigned int a[DN_WORDS];
    hard_dn(a, rng, (unsigned int)(rng() % 17), 0);
    dn_to_mpz(z.z, a);
    dn_print(a, text);
    ASSERT_EQ(text, mpz_string(z.z, 10)) << dn_hex(a);
    int192 v{};
    // The 192-bit printer takes six limbs: v receives the low six, zero-filled when a is shorter,
    // and the count of a is cut to match, so both sides stand for a modulo 2^192.
    for (unsigned int i = 0; i < 6 && i < a[0]; i++) v.d[i] = a[1 + i];
    a[0] = a[0] < 6 ? a[0] : 6;
    dn_to_mpz(z.z, a);
    print_dez192(text, v);
    ASSERT_EQ(text, mpz_string(z.z, 10)) << dn_hex(a);
  }
}

}  // namespace
