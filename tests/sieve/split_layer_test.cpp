// The device layer cuts the sieve's work into tasks by its worker count: by
// ranges of whole segments alone, or also by columns of the prime table whose
// tasks clear in copies of a shared range, and the class set-up by runs of
// table rows. Every split must give the reference bits.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "device/test_controls.h"
#include "sieve_test_util.h"

namespace {

using namespace sieve_test;

class SieveSplit : public ::testing::TestWithParam<sieve_case_t> {
 protected:
  static constexpr int kWindow = 65536 * 8;
  void TearDown() override {
    vorn_layer_set_workers(0);
    gpusieve_test_reset(&m);
  }
  // The tables for the case's primes, and the inverses for its number.
  void prepare(const sieve_case_t& c) {
    m = sieve_record(c.primes, kWindow);
    gpusieve_test_reset(&m);
    gpusieve_init(&m);
    m.fermat = c.n.fermat;
    m.exponent = c.n.exponent;
    m.bit_max_stage = 100;
    gpusieve_init_exponent(&m);
  }
  // The bits of the bit array's start that differ from ref.
  long bits_differing(const std::vector<unsigned>& ref) const {
    const std::vector<unsigned> got = read_device<unsigned>(m.d_bitarray, ref.size() * 4);
    long differ = 0;
    for (size_t w = 0; w < ref.size(); ++w) differ += __builtin_popcount(ref[w] ^ got[w]);
    return differ;
  }
  mystuff_t m{};
};

// One worker cuts the 8 segments into 2 ranges of 4, three workers into 8
// ranges of one segment, eight workers (with enough primes) into ranges shared
// by two column slices.
TEST_P(SieveSplit, EverySplitOverWorkersGivesTheReferenceBits) {
  const sieve_case_t& c = GetParam();
  prepare(c);
  const std::vector<unsigned> ref = reference_bits(c.n, c.k_base, 0, m.gpu_sieve_primes, kWindow);
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE("workers=" + std::to_string(workers));
    vorn_layer_set_workers(workers);
    gpusieve_init_class(&m, c.k_base);
    gpusieve(&m, kWindow);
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
  };
  // Each class's first window and the window after it.
  std::vector<std::vector<unsigned>> refs;
  for (const auto& cl : classes) {
    const unsigned first_bits = cl.k_count < kWindow ? (unsigned)cl.k_count : kWindow;
    refs.push_back(reference_bits(c.n, cl.k_base, 0, m.gpu_sieve_primes, first_bits));
    refs.push_back(cl.k_count > kWindow ? reference_bits(c.n, cl.k_base, kWindow, m.gpu_sieve_primes, kWindow)
                                        : std::vector<unsigned>{});
  }
  for (int workers : {1, 3, 8}) {
    vorn_layer_set_workers(workers);
    for (size_t i = 0; i < std::size(classes); ++i) {
      SCOPED_TRACE("workers=" + std::to_string(workers) + ", " + classes[i].what);
      gpusieve_start_class(&m, classes[i].k_base, classes[i].k_count);
      for (const bool next : {false, true}) {
        const std::vector<unsigned>& ref = refs[2 * i + (next ? 1 : 0)];
        if (ref.empty()) continue;
        if (next) {
          gpusieve_continue_class(&m);
          gpusieve(&m, kWindow);
        }
        EXPECT_EQ(bits_differing(ref), 0) << (next ? "the next window: " : "the first window: ") << "bits that differ";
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
