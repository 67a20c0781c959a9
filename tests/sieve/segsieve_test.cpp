// The candidate bit array against a reference built in the test: a bit is set
// exactly when no sieving prime divides its candidate. Also the excess clearing
// at the end of a class and the bits a short pass leaves alone.
#include <gtest/gtest.h>

#include <string>

#include "sieve_test_util.h"

namespace {

using namespace sieve_test;

class SegmentSieve : public ::testing::TestWithParam<sieve_case_t> {
 protected:
  static constexpr int kWindow = 65536 * 8;
  void SetUp() override {
    m = sieve_record(GetParam().primes, kWindow);
    gpusieve_free(&m.sieve);
    gpusieve_init(&m.sieve, m.stage);
    m.stage.fermat = GetParam().n.fermat;
    m.stage.exponent = GetParam().n.exponent;
    m.stage.bit_max = 100;
    gpusieve_init_exponent(&m.sieve, m.stage);
  }
  void TearDown() override { gpusieve_free(&m.sieve); }

  // Counts the bits that differ from the reference: a clear bit the reference
  // keeps is a lost candidate (never allowed), a set bit it clears a lost clear.
  void compare(unsigned long long ahead) {
    const sieve_case_t& c = GetParam();
    const std::vector<unsigned> ref = reference_bits(c.n, c.k_base, ahead, m.sieve.primes, kWindow);
    const std::vector<unsigned> got = read_device<unsigned>(m.sieve.d_bitarray, kWindow / 8);
    long lost_candidates = 0, lost_clears = 0, survivors = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      lost_candidates += __builtin_popcount(ref[i] & ~got[i]);
      lost_clears += __builtin_popcount(got[i] & ~ref[i]);
      survivors += __builtin_popcount(ref[i]);
    }
    EXPECT_EQ(lost_candidates, 0) << "bits cleared that no sieving prime divides";
    EXPECT_EQ(lost_clears, 0) << "candidates with a sieving prime factor left set";
    EXPECT_GT(survivors, 0);
  }
  mystuff_t m{};
};

TEST_P(SegmentSieve, TwoWindowsMatchTheReference) {
  gpusieve_init_class(&m.sieve, m.stage, GetParam().k_base);
  gpusieve(&m.sieve, kWindow);
  {
    SCOPED_TRACE("first window");
    compare(0);
  }
  gpusieve_continue_class(&m.sieve);
  gpusieve(&m.sieve, 1ull << 40);  // more k than a window: sieves the whole window
  {
    SCOPED_TRACE("second window");
    compare(kWindow);
  }
}

const unsigned long long kNearTop = 0xFFFFFFFFFFFFFFFFull - 4620ull * 4 * 65536 * 8;

INSTANTIATE_TEST_SUITE_P(
    Windows, SegmentSieve,
    ::testing::Values(sieve_case_t{54, {0, 31}, 0, "special_only_MM31"},
                      sieve_case_t{1078, {0, 61}, 4621, "four_rows_MM61"},
                      sieve_case_t{82486, {0, 31}, 4620 * 1000 + 3, "default_MM31"},
                      sieve_case_t{82486, {0, 127}, kNearTop, "default_MM127_top"},
                      sieve_case_t{82486, {1, 40}, 1, "default_F40"},
                      sieve_case_t{82486, {0, 13}, 977, "default_generic_p13"},
                      sieve_case_t{200246, {1, 100}, kNearTop, "large_group_F100_top"},
                      // the largest automatic count and the largest configurable one: primes past 2^23 and 2^24
                      sieve_case_t{1050166, {0, 127}, 4620 * 77 + 1, "largest_auto_MM127"},
                      sieve_case_t{1075766, {1, 200}, kNearTop, "largest_F200_top"}),
    [](const auto& info) { return std::string(info.param.what); });

// A few candidates by plain trial division of q, computed in 128 bits: the
// reference itself is checked here.
TEST(SegmentSieveTrialDivision, SampledBitsAgreeWithTrialDivision) {
  constexpr int kWindow = 65536 * 4;
  mystuff_t m = sieve_record(82486, kWindow);
  gpusieve_free(&m.sieve);
  gpusieve_init(&m.sieve, m.stage);
  m.stage.exponent = 31;
  m.stage.bit_max = 70;
  gpusieve_init_exponent(&m.sieve, m.stage);
  const unsigned long long k_base = 4620ull * 123457 + 60;
  gpusieve_init_class(&m.sieve, m.stage, k_base);
  gpusieve(&m.sieve, kWindow);
  const std::vector<unsigned> got = read_device<unsigned>(m.sieve.d_bitarray, kWindow / 8);
  const std::vector<unsigned>& primes = reference_primes();
  const unsigned __int128 mp = (1ull << 31) - 1;
  int set = 0;
  for (unsigned i = 0; i < (unsigned)kWindow; i += 997) {
    const unsigned __int128 q = 2 * (unsigned __int128)(k_base + 4620ull * i) * mp + 1;
    int divisor = 0;
    for (int j = 5; j < m.sieve.primes && !divisor; ++j)
      if (q % primes[j] == 0) divisor = (int)primes[j];
    const bool bit = (got[i / 32] >> (i % 32)) & 1;
    EXPECT_EQ(bit, divisor == 0) << "bit " << i << ", divisor " << divisor;
    set += bit;
  }
  EXPECT_GT(set, 0);
  gpusieve_free(&m.sieve);
}

class SieveExcess : public ::testing::Test {
 protected:
  static constexpr int kWindow = 65536 * 4;
  void SetUp() override {
    m = sieve_record(0, kWindow);  // R = 0
    gpusieve_free(&m.sieve);
    gpusieve_init(&m.sieve, m.stage);
  }
  void TearDown() override { gpusieve_free(&m.sieve); }
  void fill(unsigned char byte) { ASSERT_EQ(cudaMemset(m.sieve.d_bitarray, byte, kWindow / 8), cudaSuccess); }
  mystuff_t m{};
};

TEST_F(SieveExcess, ClearsExactlyTheBitsFromCToTheEnd) {
  const struct {
    unsigned long long c, end;
  } cases[] = {
      {1, 8192},          // one k left in a block
      {64, 8192},         // c a multiple of 32
      {100, 16384},       // neither
      {8192, 16384},      // c a multiple of P
      {65535, 65536},     // the last bit of a segment
      {200000, 262144},   // the end of the window
      {5000, 5000},       // nothing to clear
      {9000, 8192},       // c past the end: nothing
      {100, 1ull << 40},  // end past the window: stops at the window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.c) + " .. " + std::to_string(c.end));
    fill(0xFF);
    gpusieve_clear_excess(&m.sieve, c.c, c.end);
    const std::vector<unsigned> got = read_device<unsigned>(m.sieve.d_bitarray, kWindow / 8);
    int wrong = 0;
    for (unsigned long long i = 0; i < (unsigned long long)kWindow; ++i) {
      const bool bit = (got[i / 32] >> (i % 32)) & 1;
      wrong += bit != (i < c.c || i >= c.end);
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(SieveExcess, AShortPassSievesWholeSegmentsAndLeavesTheRest) {
  m.stage.exponent = 89;
  m.stage.bit_max = 120;
  gpusieve_init_exponent(&m.sieve, m.stage);
  gpusieve_init_class(&m.sieve, m.stage, 4620ull * 5 + 1);
  fill(0x5A);
  gpusieve(&m.sieve, 100);  // one segment
  const std::vector<unsigned> got = read_device<unsigned>(m.sieve.d_bitarray, kWindow / 8);
  const std::vector<unsigned> ref = reference_bits({0, 89}, 4620ull * 5 + 1, 0, 54, 65536);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(got[i], ref[i]) << "word " << i;
  for (int i = 2048; i < kWindow / 32; ++i) ASSERT_EQ(got[i], 0x5A5A5A5Au) << "word " << i;
  gpusieve(&m.sieve, 0);  // nothing to sieve: no launch, no error left behind
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace
