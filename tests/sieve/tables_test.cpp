// The sieve tables as the device holds them after gpusieve_init: sizes, the
// fixed row offsets, and that every entry, packed or not, decodes to the right
// prime and reciprocal (checked against an independent prime list).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sieve_test_util.h"

namespace {

using namespace sieve_test;

unsigned ceiling_rcp(unsigned l) { return (unsigned)((0xFFFFFFFFull / l) + 1); }
// floor(2^32/l - 1/2) in exact integer arithmetic.
unsigned rounded_rcp(unsigned l) { return (unsigned)(((1ull << 33) - l) / (2ull * l)); }

struct group_t {
  int first_row, end_row, first_prime, full_offset, run, h_shift, s_shift;
  unsigned mask;
  bool rounded;
};
const group_t kGroups[] = {
    {26, 48, 6710, 55296, 3, 18, 25, 0xFFFC0000u, false},
    {48, 317, 12342, 79872, 4, 20, 27, 0xFFF00000u, true},
    {317, 4224, 81206, 357376, 4, 24, 31, 0xFF000000u, true},
};

class SieveTables : public ::testing::Test {
 protected:
  void TearDown() override { gpusieve_free(&m.sieve); }
  void build(int primes) {
    gpusieve_free(&m.sieve);  // frees the tables of an earlier build
    m = sieve_record(primes, 4 << 20);
    gpusieve_init(&m.sieve, m.stage);
  }
  mystuff_t m{};
};

TEST_F(SieveTables, RoundsTheConfiguredCountToAValidRowCount) {
  const struct {
    int configured, count;
  } cases[] = {
      // clang-format off
      {0, 54},          {309, 54},         {310, 310},   {565, 310}, {566, 1078},
      {6710, 6966},     // 26 rows would be a crossover row without a 128K group
      {82486, 82486},   {90000, 90678},
      {1075000, 1075766},
      {5000000, 1075766},  // beyond the configurable maximum: clamped
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    build(c.configured);
    EXPECT_EQ(m.sieve.primes, c.count);
    EXPECT_EQ((int)primes_per_thread, (c.count - 54) / 256);
  }
}

class SieveTableLayout : public SieveTables, public ::testing::WithParamInterface<int> {};

TEST_P(SieveTableLayout, EveryEntryDecodesToItsPrimeAndReciprocal) {
  const int R = GetParam();
  const int count = 54 + 256 * R;
  testing::internal::CaptureStdout();
  build(count);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("Bad compress"), std::string::npos) << printed;
  ASSERT_EQ(m.sieve.primes, count);
  ASSERT_EQ((int)primes_per_thread, R);

  const std::vector<unsigned>& primes = reference_primes(count);
  ASSERT_GE(primes.size(), (size_t)count);
  const std::vector<unsigned> p = read_device<unsigned>(m.sieve.d_pinfo, pinfo_bytes(R));
  const std::vector<int> ri = read_device<int>(m.sieve.d_rowinfo, rowinfo_bytes(count));
  auto row_offset = [&](int r) { return ri[r]; };
  auto row_first = [&](int r) { return ri[kRows + r]; };
  auto row_stride = [&](int r) { return ri[2 * kRows + r]; };
  auto row_mask = [&](int r) { return (unsigned)ri[3 * kRows + r]; };

  for (int i = 5; i < count; ++i) ASSERT_EQ((unsigned)ri[kPairs + 2 * i], primes[i]) << "pair of prime index " << i;

  // 64K rows: prime in the high half, position 0, ceiling reciprocal.
  for (int r = 0; r < std::min(R, 25); ++r) {
    SCOPED_TRACE("64K row " + std::to_string(r));
    ASSERT_EQ(row_offset(r), 1024 + 2048 * r);
    ASSERT_EQ(row_first(r), 54 + 256 * r);
    ASSERT_EQ(row_stride(r), 1);
    ASSERT_EQ(row_mask(r), 0xFFFF0000u);
    for (int t = 0; t < 256; ++t) {
      const unsigned l = primes[54 + 256 * r + t];
      ASSERT_LT(l, 65536u);
      ASSERT_EQ(p[row_offset(r) / 4 + t], l << 16);
      ASSERT_EQ(p[row_offset(r) / 4 + 256 + t], ceiling_rcp(l));
    }
  }
  if (R < 27) return;

  {
    SCOPED_TRACE("crossover row");
    ASSERT_EQ(row_offset(25), 52224);
    ASSERT_EQ(row_first(25), 6454);
    ASSERT_EQ(row_stride(25), 1);
    ASSERT_EQ(row_mask(25), 0u);
    const int w = 52224 / 4;
    EXPECT_LT(p[w + 512], 65536u);        // first prime of the row
    EXPECT_GT(p[w + 512 + 255], 65536u);  // last one
    for (int t = 0; t < 256; ++t) {
      const unsigned l = primes[6454 + t];
      ASSERT_EQ(p[w + t], 0u);
      ASSERT_EQ(p[w + 256 + t], ceiling_rcp(l));
      ASSERT_EQ(p[w + 512 + t], l);
    }
  }

  for (const group_t& g : kGroups) {
    const int a = std::min(R, g.end_row) - g.first_row;
    if (a <= 0) break;
    SCOPED_TRACE("group at row " + std::to_string(g.first_row));
    auto rcp = [&](unsigned l) { return g.rounded ? rounded_rcp(l) : ceiling_rcp(l); };
    ASSERT_EQ(row_offset(g.first_row), g.full_offset);
    ASSERT_EQ(row_first(g.first_row), g.first_prime);
    ASSERT_EQ(row_stride(g.first_row), a);
    ASSERT_EQ(row_mask(g.first_row), 0u);
    for (int j = 1; j < a; ++j) {
      const int r = g.first_row + j;
      ASSERT_EQ(row_offset(r), g.full_offset + 3072 + 1024 * (j - 1)) << "row " << r;
      ASSERT_EQ(row_first(r), g.first_prime + j);
      ASSERT_EQ(row_stride(r), a);
      ASSERT_EQ(row_mask(r), g.mask);
    }
    const int full = g.full_offset / 4;
    for (int t = 0; t < 256; ++t) {
      unsigned l = p[full + 512 + t], r_l = p[full + 256 + t];
      ASSERT_EQ(p[full + t], 0u);
      ASSERT_EQ(l, primes[g.first_prime + a * t]);
      ASSERT_EQ(r_l, rcp(l));
      unsigned base_l = l, base_r = r_l;
      for (int j = 1; j < a; ++j) {
        const unsigned e = p[row_offset(g.first_row + j) / 4 + t];
        ASSERT_EQ(e & ~g.mask, 0u) << "position field not zero";
        l = base_l + 2 * ((e >> g.h_shift) & 0x7F);
        r_l = base_r - (e >> g.s_shift);
        ASSERT_EQ(l, primes[g.first_prime + a * t + j]) << "thread " << t << " entry " << j;
        ASSERT_LT(l, 1u << g.h_shift);  // the position field can hold any bit below l
        ASSERT_EQ(r_l, rcp(l)) << "thread " << t << " entry " << j;
        if (j % g.run == 0) {
          base_l = l;
          base_r = r_l;
        }
      }
    }
  }
}

// 0: special row only; 1, 4: 64K rows; 27: first 128K row; 49: first 1M row;
// 318: first large row; 322: the default count; 4202: the maximum.
INSTANTIATE_TEST_SUITE_P(RowCounts, SieveTableLayout, ::testing::Values(0, 1, 4, 27, 49, 318, 322, 4202));

TEST_F(SieveTables, TableSizesOfTheDefaultAndTheSmallestCount) {
  EXPECT_EQ(pinfo_bytes(0), 1024u);
  EXPECT_EQ(rowinfo_bytes(54), 68016u);
  EXPECT_EQ(pinfo_bytes(322), 364544u);
  EXPECT_EQ(rowinfo_bytes(82486), 727472u);
  // The device buffers are read back in full above; a shorter allocation would
  // fail under the address sanitizer.
}

TEST(TinySoe, FirstPrimesMatchThePlainSieve) {
  const std::vector<unsigned>& ref = reference_primes(1075766);
  for (unsigned count : {1u, 2u, 5u, 54u, 310u, 82486u, 1075766u}) {
    SCOPED_TRACE(count);
    std::vector<unsigned> p(count + 1, 0xDEADBEEFu);
    tiny_soe(count, p.data());
    ASSERT_EQ(p[count], 0xDEADBEEFu) << "wrote past the end";
    for (unsigned i = 0; i < count; ++i) ASSERT_EQ(p[i], ref[i]) << "index " << i;
  }
}

TEST(CheckCudaErrors, FailureEndsWithStatus1AndNamesTheCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_cuda_call(cudaErrorMemoryAllocation, "gpusieve.cu", 123), ::testing::ExitedWithCode(1),
              "gpusieve\\.cu\\(123\\) : CUDA Runtime API error 2: .+\\.\n");
  check_cuda_call(cudaSuccess, "gpusieve.cu", 1);  // success passes silently
}

}  // namespace
