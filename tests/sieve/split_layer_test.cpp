// The device layer cuts the sieve's work into tasks by its worker count: by
// ranges of whole segments alone, or also by columns of the prime table whose
// tasks clear in copies of a shared range, and the class set-up by runs of
// table rows. Every split must give the reference bits.
#include <gtest/gtest.h>

#include <string>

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
  mystuff_t m{};
};

// One worker cuts the 8 segments into 2 ranges of 4, three workers into 8
// ranges of one segment, eight workers (with enough primes) into ranges shared
// by two column slices.
TEST_P(SieveSplit, EverySplitOverWorkersGivesTheReferenceBits) {
  const sieve_case_t& c = GetParam();
  m = sieve_record(c.primes, kWindow);
  gpusieve_test_reset(&m);
  gpusieve_init(&m);
  m.fermat = c.n.fermat;
  m.exponent = c.n.exponent;
  m.bit_max_stage = 100;
  gpusieve_init_exponent(&m);
  const std::vector<unsigned> ref = reference_bits(c.n, c.k_base, 0, m.gpu_sieve_primes, kWindow);
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE("workers=" + std::to_string(workers));
    vorn_layer_set_workers(workers);
    gpusieve_init_class(&m, c.k_base);
    gpusieve(&m, kWindow);
    const std::vector<unsigned> got = read_device<unsigned>(m.d_bitarray, kWindow / 8);
    long differ = 0;
    for (size_t i = 0; i < ref.size(); ++i) differ += __builtin_popcount(ref[i] ^ got[i]);
    EXPECT_EQ(differ, 0) << "bits that differ from the reference";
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
