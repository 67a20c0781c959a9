// Every prime's bit to clear after the class set-up and after the advance by
// one window, checked with GMP against the candidates themselves; and the
// rules by which the tables and the inverses are rebuilt.
#include <gtest/gtest.h>

#include <string>

#include "sieve_test_util.h"

namespace {

using namespace sieve_test;

constexpr int kWindow = 65536 * 4;

// Checks that for every sieving prime l the stored position is the smallest i
// with l | q(k_base + 4620*(ahead + i)).
void expect_positions(const mystuff_t& m, const number_t& n, unsigned long long k_base, unsigned long long ahead) {
  const position_map_t map = position_map(m);
  const std::vector<unsigned> pos = read_positions(m, map);
  const std::vector<unsigned>& primes = reference_primes(m.sieve.primes);
  const window_t w(n, k_base, ahead);
  int wrong = 0;
  for (int i = 5; i < m.sieve.primes && wrong < 5; ++i) {
    const unsigned l = primes[i];
    // A prime dividing the step divides no candidate; its position says "never" (l).
    const unsigned expected = mpz_fdiv_ui(w.delta, l) == 0 ? l : (unsigned)w.first_hit(l);
    if (pos[i] != expected) {
      ADD_FAILURE() << "prime " << l << " (index " << i << "): position " << pos[i] << ", expected " << expected;
      ++wrong;
    }
  }
  // For the special-code primes also by plain search for the first hit.
  for (int i = 5; i < 54; ++i) {
    unsigned first = 0;
    while (w.residue(primes[i], first) != 0) ++first;
    EXPECT_EQ(pos[i], first) << "prime " << primes[i];
  }
}

struct position_case_t {
  number_t n;
  unsigned long long k_base;
  const char* what;
};

class SievePositions : public ::testing::TestWithParam<position_case_t> {
 protected:
  void SetUp() override {
    m = sieve_record(82486, kWindow);  // all five row ranges
    gpusieve_free(&m.sieve);
    gpusieve_init(&m.sieve, m.stage);
  }
  void TearDown() override { gpusieve_free(&m.sieve); }
  mystuff_t m{};
};

TEST_P(SievePositions, ClassStartAndNextWindow) {
  const position_case_t& c = GetParam();
  m.stage.fermat = c.n.fermat;
  m.stage.exponent = c.n.exponent;
  m.stage.bit_max = 100;
  gpusieve_init_exponent(&m.sieve, m.stage);
  gpusieve_init_class(&m.sieve, m.stage, c.k_base);
  {
    SCOPED_TRACE("class start");
    expect_positions(m, c.n, c.k_base, 0);
  }
  gpusieve_continue_class(&m.sieve);
  {
    SCOPED_TRACE("after one advance");
    expect_positions(m, c.n, c.k_base, kWindow);
  }
}

const unsigned long long kNearTop = 0xFFFFFFFFFFFFFFFFull - 4620ull * 3 * kWindow - 12345;

INSTANTIATE_TEST_SUITE_P(
    Numbers, SievePositions,
    ::testing::Values(position_case_t{{0, 31}, 0, "MM31_k0"}, position_case_t{{0, 31}, kNearTop, "MM31_top"},
                      position_case_t{{0, 61}, 4621, "MM61_small"}, position_case_t{{0, 61}, kNearTop, "MM61_top"},
                      position_case_t{{0, 89}, 1ull << 40, "MM89"}, position_case_t{{0, 107}, kNearTop, "MM107_top"},
                      position_case_t{{0, 127}, 3, "MM127_small"}, position_case_t{{0, 127}, kNearTop, "MM127_top"},
                      position_case_t{{0, 13}, 977, "generic_p13"},  // exponent without its own kernels
                      position_case_t{{1, 28}, 1, "F_n28"}, position_case_t{{1, 64}, kNearTop, "F_n64_top"},
                      position_case_t{{1, 150}, 123456789, "F_n150"},
                      position_case_t{{1, 223}, kNearTop, "F_n223_top"}),
    [](const auto& info) { return std::string(info.param.what); });

// A stage sets up class after class a few multipliers apart; the host build
// steps each prime's position on from the class before. Every set-up in these
// sequences, from a step or afresh (the first, one at or before the last, a
// step too long, a new number, a rebuilt table), must give GMP's positions.
struct sequence_step_t {
  number_t n;
  unsigned long long k_base;
  bool advance;  // also move the class on by one window afterwards
  const char* what;
};

void run_sequence(int primes, const std::vector<sequence_step_t>& steps) {
  mystuff_t m = sieve_record(primes, kWindow);
  gpusieve_free(&m.sieve);
  gpusieve_init(&m.sieve, m.stage);
  for (const sequence_step_t& s : steps) {
    SCOPED_TRACE(s.what);
    m.stage.fermat = s.n.fermat;
    m.stage.exponent = s.n.exponent;
    m.stage.bit_max = 100;
    gpusieve_init_exponent(&m.sieve, m.stage);
    gpusieve_init_class(&m.sieve, m.stage, s.k_base);
    expect_positions(m, s.n, s.k_base, 0);
    if (s.advance) {
      gpusieve_continue_class(&m.sieve);
      expect_positions(m, s.n, s.k_base, kWindow);
    }
  }
  gpusieve_free(&m.sieve);
}

constexpr unsigned long long kStart = (1ull << 40) + 3;
constexpr unsigned long long kLongest = (1ull << 28) - 1;  // the longest step from a class set up afresh

TEST(SieveClassSequence, StepsAndFreshStartsGiveTheSamePositions) {
  const number_t mm31{0, 31}, mm89{0, 89}, p13{0, 13}, f150{1, 150};
  run_sequence(82486, {
                          {mm31, kStart, false, "first class"},
                          {mm31, kStart + 1, true, "next class, then a window on"},
                          {mm31, kStart + 4, false, "three on, after the advance"},
                          {mm31, kStart + 4620 * 97 + 5, false, "a long step"},
                          {mm31, kStart + kLongest, false, "the longest step"},
                          {mm31, kStart + kLongest + 1, false, "one past the longest"},
                          {mm31, kStart + kLongest + 3, false, "a step from there"},
                          {mm31, kStart + 2, false, "back to an earlier class"},
                          {mm31, kStart + 2, false, "the same class again"},
                          {mm89, kStart + 3, false, "another number"},
                          {mm89, kStart + 7, false, "its next class"},
                          {p13, kStart + 11, false, "a number with a prime that divides no candidate"},
                          {p13, kStart + 12, false, "its next class"},
                          {f150, kNearTop, false, "a Fermat number near 2^64"},
                          {f150, kNearTop + 4619, true, "its last class"},
                      });
}

// The largest table has primes near 2^24, where a step's products are largest.
TEST(SieveClassSequence, LargestTable) {
  const number_t mm127{0, 127};
  run_sequence(1050166, {
                            {mm127, kStart, false, "first class"},
                            {mm127, kStart + 1, false, "next class"},
                            {mm127, kStart + (1 << 18) - 1, false, "the longest step in 32-bit lanes"},
                            {mm127, kStart + (1 << 18), false, "the shortest step in doubles"},
                            {mm127, kStart + kLongest, false, "the longest step"},
                            {mm127, kStart + (1ull << 30), false, "far past the longest"},
                        });
}

// The inverses are recomputed exactly when the number or the bit level
// changes; to see whether a call recomputed them, the test first spoils them.
class SieveRerun : public ::testing::Test {
 protected:
  void SetUp() override {
    m = sieve_record(1078, kWindow);
    gpusieve_free(&m.sieve);
    gpusieve_init(&m.sieve, m.stage);
  }
  void TearDown() override { gpusieve_free(&m.sieve); }
  void spoil_inverses() {
    std::vector<int> ri = read_device<int>(m.sieve.d_rowinfo, rowinfo_bytes(m.sieve.primes));
    for (int i = 5; i < m.sieve.primes; ++i) ri[kPairs + 2 * i + 1] = 1;
    ASSERT_EQ(cudaMemcpy(m.sieve.d_rowinfo, ri.data(), ri.size() * 4, cudaMemcpyHostToDevice), cudaSuccess);
  }
  bool positions_right() {
    const number_t n{m.stage.fermat, m.stage.exponent};
    gpusieve_init_class(&m.sieve, m.stage, 4620 * 7 + 1);
    const std::vector<unsigned> pos = read_positions(m, position_map(m));
    const window_t w(n, 4620 * 7 + 1);
    for (int i = 5; i < m.sieve.primes; ++i)
      if (pos[i] != w.first_hit(reference_primes(m.sieve.primes)[i])) return false;
    return true;
  }
  mystuff_t m{};
};

TEST_F(SieveRerun, OnlyAChangeOfNumberOrBitLevelRecomputesTheInverses) {
  m.stage.fermat = 0;
  m.stage.exponent = 61;
  m.stage.bit_max = 90;
  gpusieve_init_exponent(&m.sieve, m.stage);
  ASSERT_TRUE(positions_right());

  const struct {
    int fermat;
    unsigned exponent;
    int bit_max_stage;
    bool reruns;
    const char* what;
  } steps[] = {
      {0, 61, 90, false, "same number and bit level"}, {1, 61, 90, true, "fermat alone changes"},
      {1, 61, 90, false, "unchanged again"},           {1, 62, 90, true, "exponent changes"},
      {1, 62, 91, true, "bit level changes"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    spoil_inverses();
    m.stage.fermat = s.fermat;
    m.stage.exponent = s.exponent;
    m.stage.bit_max = s.bit_max_stage;
    gpusieve_init_exponent(&m.sieve, m.stage);
    EXPECT_EQ(positions_right(), s.reruns);
  }
}

TEST(SieveRebuild, AutomaticCountFollowsTheBitLevelAndExponent) {
  const struct {
    int bit_max_stage;
    unsigned exponent;
    int count;  // after rounding to whole rows
  } cases[] = {
      {89, 31, 90678},   {90, 31, 200246},  {120, 40, 200246},  {90, 41, 210486},  {120, 48, 210486},
      {90, 49, 240182},  {90, 54, 240182},  {90, 55, 269878},   {90, 63, 269878},  {90, 64, 300598},
      {121, 80, 600630}, {152, 81, 649782}, {153, 127, 810550}, {185, 31, 810550}, {186, 127, 1050166},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bit_max_stage) + " bits, exponent " + std::to_string(c.exponent));
    mystuff_t m = sieve_record(82486, kWindow);
    m.sieve.primes_auto = 1;
    m.stage.bit_max = c.bit_max_stage;
    m.stage.exponent = c.exponent;
    gpusieve_free(&m.sieve);
    gpusieve_init(&m.sieve, m.stage);
    EXPECT_EQ(m.sieve.primes, c.count);
    EXPECT_EQ((int)primes_per_thread, (c.count - 54) / 256);
    gpusieve_free(&m.sieve);
  }
}

TEST(SieveRebuild, AutomaticModeRebuildsOnlyWhenTheWantedCountChanges) {
  mystuff_t m = sieve_record(82486, kWindow);
  m.sieve.primes_auto = 1;
  m.stage.exponent = 31;
  m.stage.bit_max = 89;
  gpusieve_free(&m.sieve);
  gpusieve_init(&m.sieve, m.stage);
  ASSERT_EQ(m.sieve.primes, 90678);
  gpusieve_init_exponent(&m.sieve, m.stage);

  // Same wanted count: nothing happens, not even to a changed record field.
  unsigned char* pinfo = m.sieve.d_pinfo;
  m.sieve.primes = 12345;
  m.stage.bit_max = 88;
  gpusieve_init(&m.sieve, m.stage);
  EXPECT_EQ(m.sieve.primes, 12345);
  EXPECT_EQ(m.sieve.d_pinfo, pinfo);

  // 89 -> 90 bits for MM31: a rebuild with 200000 -> 200246 primes, and the
  // next class set-up sees correct inverses for the new table.
  m.stage.bit_max = 90;
  gpusieve_init(&m.sieve, m.stage);
  EXPECT_EQ(m.sieve.primes, 200246);
  EXPECT_EQ(primes_per_thread, 782u);
  ASSERT_NE(m.sieve.d_rowinfo, nullptr);
  gpusieve_init_exponent(&m.sieve, m.stage);
  gpusieve_init_class(&m.sieve, m.stage, 4620 * 11);
  const std::vector<unsigned> pos = read_positions(m, position_map(m));
  const window_t w({0, 31}, 4620 * 11);
  int wrong = 0;
  for (int i = 5; i < m.sieve.primes; ++i) wrong += pos[i] != w.first_hit(reference_primes(200246)[i]);
  EXPECT_EQ(wrong, 0);
  gpusieve_free(&m.sieve);
}

TEST(SieveRebuild, FixedModeBuildsOnce) {
  mystuff_t m = sieve_record(6710, kWindow);
  gpusieve_free(&m.sieve);
  gpusieve_init(&m.sieve, m.stage);
  EXPECT_EQ(m.sieve.primes, 6966);
  unsigned char* pinfo = m.sieve.d_pinfo;
  m.sieve.primes = 200000;
  m.stage.bit_max = 150;
  m.stage.exponent = 127;
  gpusieve_init(&m.sieve, m.stage);
  EXPECT_EQ(m.sieve.primes, 200000);
  EXPECT_EQ(primes_per_thread, 27u);
  EXPECT_EQ(m.sieve.d_pinfo, pinfo);
  gpusieve_free(&m.sieve);
}

}  // namespace
