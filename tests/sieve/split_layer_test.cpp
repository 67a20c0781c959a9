// The device layer cuts the sieve's work into tasks by its worker count: a
// window into ranges of equal length, and the class set-up with its first
// window by runs of table rows. Every split must give the reference bits.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "cpu/sieve_path.h"
#include "device/test_controls.h"
#include "sieve_test_util.h"

namespace {

using namespace sieve_test;

class SieveSplit : public ::testing::TestWithParam<sieve_case_t> {
 protected:
  static constexpr int kWindow = 65536 * 8;
  void TearDown() override {
    vorn_layer_set_workers(0);
    gpusieve_free(&m.sieve);
  }
  // The tables for the case's primes, and the inverses for its number.
  void prepare(const sieve_case_t& c, int window = kWindow) {
    m = sieve_record(c.primes, window);
    gpusieve_free(&m.sieve);
    gpusieve_init(&m.sieve, m.stage);
    m.stage.fermat = c.n.fermat;
    m.stage.exponent = c.n.exponent;
    m.stage.bit_max = 100;
    gpusieve_init_exponent(&m.sieve, m.stage);
  }
  // The bits of the bit array's start that differ from ref.
  long bits_differing(const std::vector<unsigned>& ref) const {
    const std::vector<unsigned> got = read_device<unsigned>(m.sieve.d_bitarray, ref.size() * 4);
    long differ = 0;
    for (size_t w = 0; w < ref.size(); ++w) differ += __builtin_popcount(ref[w] ^ got[w]);
    return differ;
  }
  mystuff_t m{};
};

// The 8 segments are 2 ranges of a piece each, whatever the worker count.
TEST_P(SieveSplit, EverySplitOverWorkersGivesTheReferenceBits) {
  const sieve_case_t& c = GetParam();
  prepare(c);
  const std::vector<unsigned> ref = reference_bits(c.n, c.k_base, 0, m.sieve.primes, kWindow);
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE("workers=" + std::to_string(workers));
    vorn_layer_set_workers(workers);
    gpusieve_init_class(&m.sieve, m.stage, c.k_base);
    gpusieve(&m.sieve, kWindow);
    EXPECT_EQ(bits_differing(ref), 0) << "bits that differ from the reference";
  }
}

// A long window's ranges are sieved piece by piece, each prime below 2^16
// carrying its next bit from piece to piece: the ranges of one worker and of
// three end inside a segment and in part of a piece.
TEST_P(SieveSplit, LongWindowPieceByPieceGivesTheReferenceBits) {
  const sieve_case_t& c = GetParam();
  constexpr int kLong = 65536 * 47;
  prepare(c, kLong);
  const std::vector<unsigned> ref = reference_bits(c.n, c.k_base, 0, m.sieve.primes, kLong);
  for (int workers : {1, 3}) {
    SCOPED_TRACE("workers=" + std::to_string(workers));
    vorn_layer_set_workers(workers);
    gpusieve_init_class(&m.sieve, m.stage, c.k_base);
    gpusieve(&m.sieve, kLong);
    EXPECT_EQ(bits_differing(ref), 0) << "bits that differ from the reference";
  }
}

// A small first window is sieved with the class's set-up in one pass over
// the table (the host build's CPU shape): classes set up afresh and stepped on
// from the one before, over every split and for a window of one kernel block
// and of several segments, must give the reference bits below the window's
// end, and leave the positions from which the next window is sieved.
TEST_P(SieveSplit, FirstWindowWithTheSetUpGivesTheReferenceBits) {
  const sieve_case_t& c = GetParam();
  prepare(c);
  // k_count: the class's multipliers from k_base on; past one window, the next
  // window is sieved from the positions the start left.
  const struct {
    unsigned long long k_base;
    unsigned long long k_count;
    const char* what;
  } classes[] = {
      {c.k_base, 2 * kWindow, "afresh"},
      {c.k_base + 1, 8192, "a step of one, one kernel block"},
      {c.k_base + 4620 * 3 + 2, 2 * kWindow, "a longer step"},
      {c.k_base + 4620 * 3 + 3, kWindow, "a step, one whole window"},
      {c.k_base, 8192, "back: afresh"},
      {c.k_base + 4620 * 100 + 5, 2 * kWindow, "a step of some hundred thousand"},
  };
  // Each class's first window and the window after it.
  std::vector<std::vector<unsigned>> refs;
  for (const auto& cl : classes) {
    const unsigned first_bits = cl.k_count < kWindow ? (unsigned)cl.k_count : kWindow;
    refs.push_back(reference_bits(c.n, cl.k_base, 0, m.sieve.primes, first_bits));
    refs.push_back(cl.k_count > kWindow ? reference_bits(c.n, cl.k_base, kWindow, m.sieve.primes, kWindow)
                                        : std::vector<unsigned>{});
  }
  for (int workers : {1, 3, 8}) {
    vorn_layer_set_workers(workers);
    for (size_t i = 0; i < std::size(classes); ++i) {
      SCOPED_TRACE("workers=" + std::to_string(workers) + ", " + classes[i].what);
      gpusieve_start_class(&m.sieve, m.stage, classes[i].k_base, classes[i].k_count);
      for (const bool next : {false, true}) {
        const std::vector<unsigned>& ref = refs[2 * i + (next ? 1 : 0)];
        if (ref.empty()) continue;
        if (next) {
          gpusieve_continue_class(&m.sieve);
          gpusieve(&m.sieve, kWindow);
        }
        EXPECT_EQ(bits_differing(ref), 0) << (next ? "the next window: " : "the first window: ") << "bits that differ";
      }
    }
  }
}

// A first window of any length: shorter than a special prime's word pattern,
// not whole words, a segment and a bit; the bits past its end in the last
// word are set, the rest as the reference.
TEST_P(SieveSplit, FirstWindowOfAnyLengthGivesTheReferenceBits) {
  const sieve_case_t& c = GetParam();
  prepare(c);
  for (const unsigned n_bits : {100u, 32u * 13 + 1, 65536u + 77, 122880u}) {
    const std::vector<unsigned> ref = reference_bits(c.n, c.k_base + 3, 0, m.sieve.primes, (n_bits + 31) / 32 * 32);
    for (int workers : {1, 8}) {
      SCOPED_TRACE("workers=" + std::to_string(workers) + ", bits=" + std::to_string(n_bits));
      vorn_layer_set_workers(workers);
      gpusieve_start_class(&m.sieve, m.stage, c.k_base + 3, n_bits);
      std::vector<unsigned> want = ref;
      if (n_bits % 32 != 0) want.back() |= ~0u << (n_bits % 32);
      EXPECT_EQ(bits_differing(want), 0) << "bits that differ";
    }
  }
}

// The hits among a row's positions, in vectors and without, against a plain filter.
TEST(SieveHits, GatheredInOrderWithTheirPrimes) {
  const unsigned n_bits = 1000;
  std::vector<unsigned> pos;
  std::vector<int> l;
  for (unsigned t = 0; t < 37; ++t) {  // not whole vectors
    l.push_back((int)(900 + 7 * t));
    // Below, at and past the window's end, and l itself (never).
    const unsigned kinds[] = {t, n_bits - 1, n_bits, (unsigned)l.back(), 999 - t, 1500};
    pos.push_back(kinds[t % 6] <= (unsigned)l.back() ? kinds[t % 6] : t);
  }
  // Every pattern of hits among eight neighbours (a vector's lanes, whole vectors from here), misses
  // past the end and never; then a tail again.
  while (pos.size() % 16 != 0) {
    l.push_back(901);
    pos.push_back(n_bits + 1);
  }
  for (unsigned m = 0; m < 256; ++m)
    for (unsigned lane = 0; lane < 8; ++lane) {
      l.push_back((int)(900 + 7 * lane));
      pos.push_back(m >> lane & 1 ? (m * 8 + lane) * 31 % 900 : lane % 2 ? n_bits + lane : (unsigned)l.back());
    }
  for (unsigned t = 0; t < 5; ++t) {
    l.push_back(1009);
    pos.push_back(t * 200);
  }
  std::vector<unsigned> want_pos, want_l;
  for (size_t t = 0; t < pos.size(); ++t)
    if (pos[t] < n_bits && pos[t] < (unsigned)l[t]) {
      want_pos.push_back(pos[t]);
      want_l.push_back((unsigned)l[t]);
    }
  ASSERT_GT(want_pos.size(), 0u);
  std::vector<vorn_cpu::gather_variant_t> gathers = vorn_cpu::gather_variants();
  gathers.push_back({"selected", vorn_cpu::gather_hits, nullptr});
  for (const vorn_cpu::gather_variant_t& gather : gathers) {
    SCOPED_TRACE(gather.name);
    std::vector<unsigned> got_pos(pos.size() + 16), got_l(pos.size() + 16);
    const unsigned hits = gather.fn(pos.data(), l.data(), (unsigned)pos.size(), n_bits, got_pos.data(), got_l.data());
    got_pos.resize(hits);
    got_l.resize(hits);
    EXPECT_EQ(got_pos, want_pos);
    EXPECT_EQ(got_l, want_l);
  }
}

// A range finds each prime's first bit from a float quotient: exact from the
// smallest row prime to the largest table prime and for the entry that never
// hits, at starts up to the longest window (where the quotient is least exact),
// next to multiples of the prime and before the prime's position.
TEST(SieveFirstHits, ExactAtEveryStartUpToTheLongestWindow) {
  const unsigned primes[] = {257, 263, 65521, 65537, 1048573, 16777213, 1u << 30};
  const unsigned top = vorn_cpu::max_window_bits;
  for (unsigned l : primes) {
    std::vector<unsigned> pos;
    for (unsigned p : {0u, 1u, l / 2, l - 1}) pos.push_back(p);
    for (unsigned i = 0; i < 29; ++i) pos.push_back((unsigned)((2654435761ull * (i + 1)) % l));  // not whole vectors
    unsigned starts[8 + 9] = {0, 1, 512, l - 1, l, l + 1, top - 512, top};
    unsigned n_starts = 8;
    for (unsigned j : {1u, 2u, 1000u}) {
      const unsigned near_top = top / l < j ? l : (top / l - j) * l;
      for (unsigned d : {0u, 1u, l - 1}) starts[n_starts++] = (near_top + d) % (top + 1);
    }
    const std::vector<unsigned> ls(pos.size(), l);
    const std::vector<float> inv(pos.size(), 1.0f / (float)l);
    for (unsigned k = 0; k < n_starts; ++k) {
      const unsigned s = starts[k];
      std::vector<unsigned> got(pos.size());
      vorn_cpu::first_hits(pos.data(), ls.data(), inv.data(), (unsigned)pos.size(), s, got.data());
      for (size_t i = 0; i < pos.size(); ++i) {
        const unsigned want = pos[i] >= s ? pos[i] - s : (unsigned)((l - (s - pos[i]) % l) % l);
        ASSERT_EQ(got[i], want) << "l=" << l << " pos=" << pos[i] << " s=" << s;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, SieveSplit,
                         ::testing::Values(sieve_case_t{54, {0, 31}, 0, "special_only_MM31"},
                                           sieve_case_t{1078, {0, 61}, 4621, "four_rows_MM61"},
                                           sieve_case_t{82486, {1, 40}, 1, "default_F40"},
                                           sieve_case_t{200246, {1, 100}, 4620 * 31 + 7, "large_group_F100"},
                                           sieve_case_t{1050166, {0, 127}, 4620 * 77 + 1, "largest_auto_MM127"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
