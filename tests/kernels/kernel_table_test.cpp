// The kernel choice for every kind of number, exponent band and bit level, the
// guards where no kernel exists, and the shared-memory share by sieve primes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kernels/kernel_table.h"

namespace {

// Compares the kernel lookups with hand-written expectations. The cases below go to find_kernel,
// which returns a row or null, and to choose_kernel, which returns the same row but prints a
// message where none serves. Another test walks kernel_rows itself and parses the names, so that a
// row's fields and its name can't drift apart. The last tests cover the steps of the shared-memory
// share and the lookup that takes a mask of disabled rows.
struct choice_case_t {
  int fermat;
  unsigned exponent;
  int bit_max_stage;
  const char* kernel;  // nullptr: no kernel
};

// The cases sit on both sides of a row's limit: for exponent 31, stage 89 still takes the 89 row,
// 90 moves to the 96 row and 97 finds nothing. A changed limit in the table therefore shows up
// here as a wrong name. Exponents without a family, such as 13 or 32, must find nothing at a low
// stage either.
const choice_case_t kChoices[] = {
    {0, 31, 52, "tolvar_barrett89_M31gs"},
    {0, 31, 89, "tolvar_barrett89_M31gs"},
    {0, 31, 90, "tolvar_barrett96_M31gs"},
    {0, 31, 96, "tolvar_barrett96_M31gs"},
    {0, 31, 97, nullptr},
    {0, 61, 82, "tolvar_barrett108_M61gs"},
    {0, 61, 108, "tolvar_barrett108_M61gs"},
    {0, 61, 109, "tolvar_barrett120_M61gs"},
    {0, 61, 120, "tolvar_barrett120_M61gs"},
    {0, 61, 121, "tolvar_barrett128_M61gs"},
    {0, 61, 125, "tolvar_barrett128_M61gs"},  // the limit is below the 128 of the name
    {0, 61, 126, nullptr},
    {0, 89, 110, "tolvar_barrett128_M89gs"},
    {0, 89, 128, "tolvar_barrett128_M89gs"},
    {0, 89, 129, "tolvar_barrett140_M89gs"},
    {0, 89, 140, "tolvar_barrett140_M89gs"},
    {0, 89, 141, "tolvar_barrett152_M89gs"},
    {0, 89, 152, "tolvar_barrett152_M89gs"},
    {0, 89, 153, "tolvar_barrett160_M89gs"},  // the limit is below the 160 of the name
    {0, 89, 154, nullptr},
    {0, 107, 128, "tolvar_barrett152_M107gs"},
    {0, 107, 152, "tolvar_barrett152_M107gs"},
    {0, 107, 153, "tolvar_barrett160_M107gs"},
    {0, 107, 160, "tolvar_barrett160_M107gs"},
    {0, 107, 161, "tolvar_barrett172_M107gs"},
    {0, 107, 172, "tolvar_barrett172_M107gs"},
    {0, 107, 173, nullptr},
    {0, 127, 148, "tolvar_barrett183_M127gs"},
    {0, 127, 183, "tolvar_barrett183_M127gs"},
    {0, 127, 184, "tolvar_barrett185_M127gs"},
    {0, 127, 185, "tolvar_barrett185_M127gs"},
    {0, 127, 186, "tolvar_barrett188_M127gs"},
    {0, 127, 188, "tolvar_barrett188_M127gs"},
    {0, 127, 189, nullptr},  // MM127 lines up to 191 bits are admitted but have no kernel
    {0, 13, 60, nullptr},
    {0, 32, 60, nullptr},
    // Fermat search: both ends of every range of n.
    {1, 28, 65, "tolvar_barrett89_F0_31gs"},
    {1, 0, 89, "tolvar_barrett89_F0_31gs"},
    {1, 31, 90, "tolvar_barrett96_F0_31gs"},
    {1, 31, 96, "tolvar_barrett96_F0_31gs"},
    {1, 31, 97, nullptr},
    {1, 32, 89, "tolvar_barrett89_F32_63gs"},
    {1, 63, 90, "tolvar_barrett96_F32_63gs"},
    {1, 40, 96, "tolvar_barrett96_F32_63gs"},
    {1, 40, 97, "tolvar_barrett108_F32_63gs"},
    {1, 40, 108, "tolvar_barrett108_F32_63gs"},
    {1, 40, 109, "tolvar_barrett120_F32_63gs"},
    {1, 40, 120, "tolvar_barrett120_F32_63gs"},
    {1, 40, 121, "tolvar_barrett128_F32_63gs"},
    {1, 63, 128, "tolvar_barrett128_F32_63gs"},
    {1, 63, 129, nullptr},
    {1, 64, 97, "tolvar_barrett108_F64_95gs"},
    {1, 95, 108, "tolvar_barrett108_F64_95gs"},
    {1, 64, 109, "tolvar_barrett120_F64_95gs"},
    {1, 64, 121, "tolvar_barrett128_F64_95gs"},
    {1, 64, 129, "tolvar_barrett140_F64_95gs"},
    {1, 64, 141, "tolvar_barrett152_F64_95gs"},
    {1, 64, 153, "tolvar_barrett160_F64_95gs"},
    {1, 95, 160, "tolvar_barrett160_F64_95gs"},
    {1, 95, 161, nullptr},
    {1, 96, 129, "tolvar_barrett140_F96_127gs"},
    {1, 127, 141, "tolvar_barrett152_F96_127gs"},
    {1, 127, 153, "tolvar_barrett160_F96_127gs"},
    {1, 127, 161, "tolvar_barrett172_F96_127gs"},
    {1, 127, 173, "tolvar_barrett183_F96_127gs"},
    {1, 96, 183, "tolvar_barrett183_F96_127gs"},
    {1, 96, 184, nullptr},
    {1, 128, 161, "tolvar_barrett172_F128_159gs"},
    {1, 159, 173, "tolvar_barrett183_F128_159gs"},
    {1, 159, 184, "tolvar_barrett185_F128_159gs"},
    {1, 159, 186, "tolvar_barrett188_F128_159gs"},
    {1, 159, 189, "tolvar_barrett192_F128_159gs"},
    {1, 159, 193, "tolvar_barrett204_F128_159gs"},
    {1, 128, 205, "tolvar_barrett215_F128_159gs"},
    {1, 128, 215, "tolvar_barrett215_F128_159gs"},
    {1, 128, 216, nullptr},
    {1, 160, 193, "tolvar_barrett204_F160_191gs"},
    {1, 191, 205, "tolvar_barrett215_F160_191gs"},
    {1, 191, 216, "tolvar_barrett217_F160_191gs"},
    {1, 191, 218, "tolvar_barrett220_F160_191gs"},
    {1, 191, 221, "tolvar_barrett224_F160_191gs"},
    {1, 191, 225, "tolvar_barrett236_F160_191gs"},
    {1, 160, 237, "tolvar_barrett247_F160_191gs"},
    {1, 160, 247, "tolvar_barrett247_F160_191gs"},
    {1, 160, 248, nullptr},
    {1, 192, 225, "tolvar_barrett236_F192_223gs"},
    {1, 223, 237, "tolvar_barrett247_F192_223gs"},
    {1, 223, 248, "tolvar_barrett249_F192_223gs"},
    {1, 223, 250, "tolvar_barrett252_F192_223gs"},
    {1, 192, 252, "tolvar_barrett252_F192_223gs"},
    {1, 192, 253, nullptr},
    {1, 224, 230, nullptr},
    {1, 0xFFFFFFFFu, 100, nullptr},  // compared unsigned, not as -1
};

TEST(KernelChoice, RowForEveryNumberBandAndLevel) {
  for (const choice_case_t& c : kChoices) {
    SCOPED_TRACE(testing::Message() << "fermat " << c.fermat << " exponent " << c.exponent << " bit_max_stage "
                                    << c.bit_max_stage);
    const kernel_row_t* row = find_kernel(c.fermat, c.exponent, c.bit_max_stage);
    if (c.kernel == nullptr) {
      // The streamed row->name is evaluated only when the check fails, that is, when row is not
      // null, so a passing case does not dereference null. choose_kernel is left to GuardMessages
      // here because it prints when no row serves.
      EXPECT_EQ(row, nullptr) << row->name;
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, c.kernel);
    EXPECT_EQ(choose_kernel(c.fermat, c.exponent, c.bit_max_stage), row);
    // The width must hold every q of the stage, and the row must take this stage.
    EXPECT_GE(row->words * 32, c.bit_max_stage);
    // Stricter than the width: the 128 row for exponent 61 has 4 words, which could hold 128 bits,
    // yet stage 126 must find no row because its limit is 125.
    EXPECT_GE(row->bit_limit, c.bit_max_stage);
  }
}

TEST(KernelChoice, FermatFlagIsAnyNonZeroValue) {
  // Exponent 40 lies in the band 32 to 63, and stage 100 is above the 96 row and within the 108
  // row. A lookup that compared the flag with 1 would miss it.
  const kernel_row_t* row = find_kernel(2, 40, 100);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "tolvar_barrett108_F32_63gs");
}

// Every row agrees with its name, tolvar_barrett<bits>_M<p>gs or _F<n_min>_<n_max>gs: the
// family and range, q below 2^bits in the W = ceil(bits/32) words of its entries, no stage
// above the bits, and the register cap of 3 or 4 resident blocks that the ptxas check knows.
TEST(KernelChoice, WordsAndBlocks) {
  for (int i = 0; i < kernel_row_count; i++) {
    const kernel_row_t& row = kernel_rows[i];
    SCOPED_TRACE(row.name);
    int bits = 0, used = 0;
    unsigned lo = 0, hi = 0;
    const std::string name = row.name;
    // %n stores how many characters were read and does not add to the return value, hence 2 for
    // two numbers. It is reached only after the literal gs has matched, and comparing it with the
    // length rejects trailing text. A Fermat name has F where M is expected, so the scan stops
    // after one number and the other branch reads the name again from its start.
    if (std::sscanf(row.name, "tolvar_barrett%d_M%ugs%n", &bits, &lo, &used) == 2 && used == (int)name.size()) {
      hi = lo;
      EXPECT_EQ(row.fermat, 0);
    } else {
      // A return of 3 does not prove that gs followed the last number; the check of used does.
      ASSERT_EQ(std::sscanf(row.name, "tolvar_barrett%d_F%u_%ugs%n", &bits, &lo, &hi, &used), 3);
      ASSERT_EQ(used, (int)name.size());
      EXPECT_EQ(row.fermat, 1);
    }
    EXPECT_EQ(row.n_min, lo);
    EXPECT_EQ(row.n_max, hi);
    // Rounds up to whole 32-bit words: 89 gives 120 / 32 = 3, 96 gives 127 / 32 = 3 and 108 gives
    // 139 / 32 = 4.
    EXPECT_EQ(row.words, (bits + 31) / 32);
    // Not an equality, because a row may stop short of its name: the 160 row for exponent 89 ends
    // at 153.
    EXPECT_LE(row.bit_limit, bits);
    EXPECT_TRUE(row.min_blocks == 3 || row.min_blocks == 4) << row.min_blocks;
    EXPECT_NE(row.launch, nullptr);
  }
}

// Where no row serves, the guard's message and no kernel.
TEST(KernelChoice, GuardMessages) {
  // The number in front of a message tells the Fermat bands apart: 1 for n = 31, 5 for n = 128.
  // The last two messages also carry n and the stage. A case that ended in another band's branch
  // would thus give a different text, even though the row is null in both.
  struct {
    int fermat;
    unsigned exponent;
    int bit_max_stage;
    const char* message;  // the whole output
  } const cases[] = {
      {0, 13, 60, "No such kernel!\n"},
      {0, 31, 97, "No kernel for that bit level\n"},
      {0, 89, 154, "No kernel for that bit level\n"},
      {0, 127, 189, "No kernel for that bit level\n"},
      {1, 224, 230, "No kernel for that Fermat number\n"},
      {1, 31, 97, "1 No kernel for that bit level\n"},
      {1, 63, 129, "2 No kernel for that bit level\n"},
      {1, 64, 161, "3 No kernel for that bit level\n"},
      {1, 127, 184, "4 No kernel for that bit level\n"},
      {1, 128, 216, "5 No kernel for that bit level\n"},
      {1, 191, 248, "6 No kernel for that bit level (191 248)\n"},
      {1, 192, 253, "No kernel for that bit level (192 253)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStdout();
    const kernel_row_t* row = choose_kernel(c.fermat, c.exponent, c.bit_max_stage);
    // Pushes text still waiting in the stdio buffer out to the captured stream before it is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(row, nullptr);
  }
}

TEST(KernelSharedPercentage, ByGpuSievePrimes) {
  // Pairs around the steps: the last prime count with one share and the first with the next, such
  // as 53 with 100 and 54 with 50. The share falls as the primes grow; 0 and 1000000 check the two
  // ends.
  struct {
    int primes;
    int percentage;
  } const cases[] = {{0, 100},   {53, 100},   {54, 50},    {309, 50},   {310, 38},   {1845, 38},
                     {1846, 30}, {21813, 30}, {21814, 24}, {67893, 24}, {67894, 22}, {1000000, 22}};
  for (const auto& c : cases) EXPECT_EQ(kernel_shared_percentage(c.primes), c.percentage) << c.primes;
}

// Disabled rows are passed over: the next row of the choice order that covers
// the stage is taken, and none when every covering row is disabled.
TEST(KernelChoice, DisabledRowsArePassedOver) {
  // Bit i of the mask disables the row with index i. The shift needs a 64-bit one, as the names in
  // this file alone give more than 32 rows. The name must exist: an unknown one has index -1, and
  // shifting by that is undefined.
  auto bit = [](const char* name) { return 1ull << kernel_row_index(name); };
  // For exponent 61 and stage 100 the rows 108, 120 and 128 all cover the stage, so with the first
  // two disabled the third is taken. Exponent 200 at stage 250 has just the 252 row, so disabling
  // it leaves nothing. A bit for a row outside the choice must change nothing.
  struct {
    int fermat;
    unsigned exponent;
    int bit_max_stage;
    uint64_t disabled;
    const char* kernel;
  } const cases[] = {
      {0, 31, 57, 0, "tolvar_barrett89_M31gs"},
      {0, 31, 57, bit("tolvar_barrett89_M31gs"), "tolvar_barrett96_M31gs"},
      {0, 31, 57, bit("tolvar_barrett89_M31gs") | bit("tolvar_barrett96_M31gs"), nullptr},
      {0, 31, 90, bit("tolvar_barrett89_M31gs"), "tolvar_barrett96_M31gs"},  // not the row of this stage
      {0, 61, 100, bit("tolvar_barrett108_M61gs") | bit("tolvar_barrett120_M61gs"), "tolvar_barrett128_M61gs"},
      {1, 36, 71, bit("tolvar_barrett89_F32_63gs") | bit("tolvar_barrett96_F32_63gs"), "tolvar_barrett108_F32_63gs"},
      {1, 36, 71, bit("tolvar_barrett89_F0_31gs"), "tolvar_barrett89_F32_63gs"},  // another band's row
      {1, 200, 250, bit("tolvar_barrett252_F192_223gs"), nullptr},
      {1, 200, 250, ~0ull, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fermat << " " << c.exponent << " " << c.bit_max_stage << " " << c.disabled);
    const kernel_row_t* row = find_enabled_kernel(c.fermat, c.exponent, c.bit_max_stage, c.disabled);
    if (c.kernel == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->name, c.kernel);
    }
  }
  EXPECT_EQ(kernel_row_index("no_such_kernel"), -1);
  EXPECT_EQ(kernel_row_index(kernel_rows[kernel_row_count - 1].name), kernel_row_count - 1);
}

}  // namespace
