// Classes that span two, three and many windows at the smallest and the largest sieve
// window (GPUSieveSize 4 and 128), through the real per-class loop, sieve and kernel.
// The program is linked with choose_kernel wrapped (-Wl,--wrap): the loop's kernel row
// gets a launcher that records each launch's first k and the candidates its bits
// select; those are checked against a host-sieved list of the class's k, and the last
// window runs the real kernel on a published factor planted there.
#include <gmp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "common/temp_dir.h"
#include "device/gpu.h"
#include "kernels/kernel_table.h"
#include "krange/krange.h"
#include "run/class_runner.h"
#include "run/mystuff.h"
#include "sieve/gpusieve.h"
#include "sieve/sieve_test_util.h"

// choose_kernel(int, unsigned, int) under its linker name, as --wrap renames it.
extern "C" const kernel_row_t* __real__Z13choose_kerneliji(int fermat, unsigned exponent, int bit_max_stage);

namespace {

using namespace sieve_test;

// MM31's factor 178021379228511215367151 = 2k(2^31-1)+1.
constexpr uint64_t kFactorK = 41448832329225ull;
const char kFactor[] = "178021379228511215367151";

// What the recording launcher saw; `forward_from` is the first launch handed to the
// real kernel.
struct recorder_t {
  const kernel_row_t* real = nullptr;
  kernel_row_t row{};
  uint64_t k_first = 0;
  uint64_t bits_total = 0;  // k of the class from k_first to k_max
  int forward_from = 0;
  int max_launches = 0;
  std::vector<uint64_t> k_bases;
  std::vector<unsigned> tested;  // bit g: k_first + 4620*g was handed to a kernel
  bool misplaced = false;        // a launch's first k is not one of the class's k
};
recorder_t* rec = nullptr;

void recording_launch(int blocks, int shared_bytes, unsigned exponent, int96 k_base, unsigned int* bit_array,
                      unsigned int process_bits, unsigned int* d_RES) {
  const uint64_t k = (uint64_t)k_base.d[0] | (uint64_t)k_base.d[1] << 32;
  rec->k_bases.push_back(k);
  if ((int)rec->k_bases.size() > rec->max_launches) {
    std::printf("the class loop does not end: launch %zu, k_base %llu\n", rec->k_bases.size(), (unsigned long long)k);
    std::fflush(stdout);
    std::_Exit(1);
  }
  const uint64_t bits = (uint64_t)blocks * process_bits;
  if (k < rec->k_first || (k - rec->k_first) % CLASS_MODULUS != 0) {
    rec->misplaced = true;
  } else {
    const uint64_t g0 = (k - rec->k_first) / CLASS_MODULUS;
    for (uint64_t i = 0; i < bits; i += 32) {
      for (unsigned w = bit_array[i / 32]; w != 0; w &= w - 1) {
        const uint64_t g = g0 + i + (unsigned)__builtin_ctz(w);
        if (g >= rec->bits_total)
          rec->misplaced = true;
        else
          rec->tested[g / 32] |= 1u << (g % 32);
      }
    }
  }
  if ((int)rec->k_bases.size() > rec->forward_from)
    rec->real->launch(blocks, shared_bytes, exponent, k_base, bit_array, process_bits, d_RES);
  else
    d_RES[80] = 0;  // no check record from a launch that tested nothing
}

}  // namespace

extern "C" const kernel_row_t* __wrap__Z13choose_kerneliji(int fermat, unsigned exponent, int bit_max_stage) {
  const kernel_row_t* real = __real__Z13choose_kerneliji(fermat, exponent, bit_max_stage);
  if (rec == nullptr) return real;
  rec->real = real;
  rec->row = *real;
  rec->row.launch = recording_launch;
  return &rec->row;
}

namespace {

struct windows_case {
  const char* name;
  int sieve_size_mib;  // GPUSieveSize
  int windows;         // windows of the class; the last one short
};
void PrintTo(const windows_case& c, std::ostream* os) { *os << c.name; }

// Bit g set: k_first + 4620*g has no sieving prime factor (the primes from 13 on).
std::vector<unsigned> reference_list(uint64_t k_first, uint64_t bits, int primes) {
  std::vector<unsigned> words((bits + 31) / 32, 0xFFFFFFFFu);
  if (bits % 32) words.back() = (1u << (bits % 32)) - 1u;
  const window_t w(number_t{0, 31}, k_first);
  const std::vector<unsigned>& p = reference_primes(primes);
  for (int i = 5; i < primes; ++i) {
    if (mpz_fdiv_ui(w.delta, p[i]) == 0) continue;
    for (uint64_t b = w.first_hit(p[i]); b < bits; b += p[i]) words[b / 32] &= ~(1u << (b % 32));
  }
  return words;
}

// Each case runs in a scratch directory: the class prints its factor to results.txt.
class ClassWindows : public TempDirTest, public ::testing::WithParamInterface<windows_case> {
 protected:
  void TearDown() override {
    rec = nullptr;
    TempDirTest::TearDown();
  }
};

// The class of the case: the record, the recorder and the host's list of its
// candidates; the factor lies 1000 bits into the last window.
struct class_setup_t {
  uint64_t k_max = 0;
  std::vector<unsigned> want;
};

class_setup_t prepare(const windows_case& c, mystuff_t& m, recorder_t& r) {
  run_state(&m, stage_t{0, 31, 77, 78, 0, 0});
  m.sieve.size = c.sieve_size_mib << 20;
  m.sieve.processing_size = 8192;
  m.sieve.primes = 6966;
  m.sieve.primes_auto = 0;
  std::strcpy(m.settings.progress_header, "");
  std::strcpy(m.settings.progress_format, "%C");
  static unsigned int res_host[100], *res_device = nullptr;
  if (res_device == nullptr) cudaMalloc((void**)&res_device, sizeof res_host);
  m.h_RES = res_host;
  m.d_RES = res_device;
  cudaMemset(res_device, 0, sizeof res_host);
  gpusieve_free(&m.sieve);
  gpusieve_init(&m.sieve, m.stage);

  const uint64_t S = (uint64_t)m.sieve.size;
  const uint64_t ahead = (uint64_t)(c.windows - 1) * S + 1000;
  r.k_first = kFactorK - CLASS_MODULUS * ahead;
  // The class ends on a survivor at least 20000 bits after the factor, so that a class
  // cut one k short misses a candidate.
  class_setup_t set;
  set.want = reference_list(r.k_first, ahead + 1 + 20000 + 4096, m.sieve.primes);
  auto listed_bit = [&](uint64_t g) { return (set.want[g / 32] >> (g % 32)) & 1u; };
  r.bits_total = ahead + 1 + 20000;
  while (!listed_bit(r.bits_total - 1)) r.bits_total++;
  set.want.resize((r.bits_total + 31) / 32);
  if (r.bits_total % 32) set.want.back() &= (1u << (r.bits_total % 32)) - 1u;
  r.forward_from = c.windows - 1;
  r.max_launches = c.windows + 2;
  r.tested.assign((r.bits_total + 31) / 32, 0);
  set.k_max = r.k_first + CLASS_MODULUS * r.bits_total - 1;  // not a k of the class
  return set;
}

// Every window launched once at its own first k, every candidate of the list
// tested, and none that the sieve removes.
void expect_every_candidate(const windows_case& c, const mystuff_t& m, const recorder_t& r,
                            const std::vector<unsigned>& want, const std::string& out) {
  const uint64_t S = (uint64_t)m.sieve.size;
  ASSERT_EQ((int)r.k_bases.size(), c.windows) << out;
  for (int w = 0; w < c.windows; w++)
    EXPECT_EQ(r.k_bases[w], r.k_first + (uint64_t)w * S * CLASS_MODULUS) << "window " << w;
  EXPECT_FALSE(r.misplaced) << "a launch's bits select k outside the class's range";
  uint64_t missing = 0, extra = 0, listed = 0;
  for (size_t i = 0; i < want.size(); i++) {
    missing += (uint64_t)__builtin_popcount(want[i] & ~r.tested[i]);
    extra += (uint64_t)__builtin_popcount(r.tested[i] & ~want[i]);
    listed += (uint64_t)__builtin_popcount(want[i]);
  }
  EXPECT_EQ(missing, 0u) << "of " << listed << " candidates, these were never tested";
  EXPECT_EQ(extra, 0u) << "k tested that the sieve should have removed";
}

TEST_P(ClassWindows, TestsEveryCandidateOnceAndFindsTheFactorInTheLastWindow) {
  const windows_case& c = GetParam();
  static mystuff_t m;
  recorder_t r;
  const class_setup_t set = prepare(c, m, r);
  rec = &r;
  testing::internal::CaptureStdout();
  const int found = run_class(r.k_first, set.k_max, &m);
  const std::string out = testing::internal::GetCapturedStdout();
  rec = nullptr;

  expect_every_candidate(c, m, r, set.want, out);
  EXPECT_EQ(found, 1) << out;
  EXPECT_NE(out.find(std::string("MM31 has a factor: ") + kFactor), std::string::npos) << out;
  gpusieve_free(&m.sieve);
}

// The class run in parts that end at window boundaries, each resumed from the k
// the last one returned with a fresh set-up, as a stage resumed from a
// checkpoint runs it: a stop pending when the first part starts ends it after
// its first window, and a checkpoint due at once ends each later part after one.
TEST_P(ClassWindows, PartsEndedAtWindowBoundariesTestExactlyTheClass) {
  const windows_case& c = GetParam();
  static mystuff_t m;
  recorder_t r;
  const class_setup_t set = prepare(c, m, r);
  const uint64_t window_step = (uint64_t)m.sieve.size * CLASS_MODULUS;
  rec = &r;
  testing::internal::CaptureStdout();
  int found = 0, parts = 0;
  uint64_t k = r.k_first;
  class_stop_t stop{std::chrono::steady_clock::time_point::max()};
  m.quit_requests = 1;
  while (k != 0 && parts <= c.windows) {
    const uint64_t left = run_class_windows(k, set.k_max, &m, nullptr, nullptr, &stop).k_left;
    found += print_class_factors(&m);
    parts++;
    if (left != 0) {
      EXPECT_EQ(left, k + window_step) << "part " << parts << " did not end after one window";
    }
    k = left;
    m.quit_requests = 0;
    stop.due = std::chrono::steady_clock::time_point::min();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  rec = nullptr;

  EXPECT_EQ(parts, c.windows) << out;
  expect_every_candidate(c, m, r, set.want, out);
  EXPECT_EQ(found, 1) << out;
  EXPECT_NE(out.find(std::string("MM31 has a factor: ") + kFactor), std::string::npos) << out;
  gpusieve_free(&m.sieve);
}

INSTANTIATE_TEST_SUITE_P(Classes, ClassWindows,
                         ::testing::Values(windows_case{"size4_two", 4, 2}, windows_case{"size4_three", 4, 3},
                                           windows_case{"size4_many", 4, 9}, windows_case{"size128_two", 128, 2},
                                           windows_case{"size128_three", 128, 3}),
                         [](const ::testing::TestParamInfo<windows_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
