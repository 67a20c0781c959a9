// Stops within a long class and stages of one exponent that each keep their own
// checkpoint, on the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>

#include "harness.h"
#include "report/version.h"

namespace {

// Under the sanitizers a window takes seconds: the long class is three windows
// there (the stop lands in the window after the first, and a stop in the last
// window ends the class), with the default sieving primes, which leave fewer
// candidates.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kWindows = 3;
constexpr int kSievePrimes = 82486;
#else
constexpr uint64_t kWindows = 10;
constexpr int kSievePrimes = 0;
#endif

std::string ini(int stop_after_factor, int sieve_primes = 0) {
  return "GPUSievePrimes=" + std::to_string(sieve_primes) +
         "\nGPUSieveSize=4\nGPUSieveProcessSize=8\nCheckpoints=1\nCheckpointDelay=30\nStopAfterFactor=" +
         std::to_string(stop_after_factor) + "\nPrintMode=0\nTimeStampInResults=0\n";
}

struct Dir : ::testing::Test {
  std::string dir = make_scratch_dir();
  Dir() { write_file(dir + "/vorn.ini", ini(0)); }
  ~Dir() override { remove_tree(dir); }
};

// MM31's factor 178021379228511215367151 = 2k(2^31-1)+1 with k = 41448832329225
// lies in class 0 of a k range from k_lo, whose classes span kWindows sieve
// windows of GPUSieveSize=4 (4194304 k of the class each); StopAfterFactor=2
// ends the stage after that class.
constexpr uint64_t kFactorK = 41448832329225ull;
constexpr uint64_t kWindow = 4194304;

struct long_class_case {
  const char* name;
  uint64_t factor_at;  // the factor's place in the class, in k of the class
  bool found_before_stop;
};
void PrintTo(const long_class_case& c, std::ostream* os) { *os << c.name; }

class LongClass : public Dir, public ::testing::WithParamInterface<long_class_case> {};

// A stop after the class's first window ends it at a window boundary; the
// checkpoint records the k reached and the factors found so far, and the next
// run tests the rest of the class only: a factor before the stop is reported
// once, one after it is found then, and both reach results.jsonl.
TEST_P(LongClass, StopWithinTheClassResumesAtItsWindow) {
  const long_class_case& c = GetParam();
  const uint64_t k_lo = kFactorK - 4620 * c.factor_at, k_hi = k_lo + 4620 * kWindows * kWindow - 1;
  const std::string line = "MMFactor=31," + std::to_string(k_lo) + "," + std::to_string(k_hi) + "\n";
  write_file(dir + "/worktodo.txt", line);
  write_file(dir + "/vorn.ini", ini(2, kSievePrimes));
  const std::string ckp = dir + "/M31_77_78_" + std::to_string(k_lo) + "_" + std::to_string(k_hi) + ".ckp";

  // At -v 3 the check record of each window is shown: the first comes after window 0.
  const run_result first = run_binary(dir, {"-v", "3"}, {{"Verifying (2^(2^31))", SIGINT}});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), line);
  ASSERT_TRUE(file_exists(ckp)) << first.out;
  const std::string text = read_file(ckp);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m,
                               std::regex("31 77 78 [0-9]+ [0-9]+ 4620 0\\.28w: -1 ([01]) ([0-9]+) ([01])"
                                          "( 178021379228511215367151)? ([0-9A-F]{8})")))
      << text;
  EXPECT_EQ(std::stoul(m[5], nullptr, 16), crc32_msb(text.substr(0, text.size() - 9)));
  const uint64_t k_done = std::stoull(m[2]);
  EXPECT_EQ(k_done % kWindow, 0u) << "not a window boundary";
  EXPECT_GE(k_done, kWindow);
  EXPECT_LT(k_done, kWindows * kWindow) << "the stop waited for the end of the class";
  EXPECT_EQ(m[1] == "1", c.found_before_stop) << text;
  EXPECT_EQ(m[3] == "1", c.found_before_stop) << text;
  EXPECT_EQ(first.out.find("MM31 has a factor") != std::string::npos, c.found_before_stop) << first.out;

  const run_result second = run_binary(dir, {});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("  last finished class was: -1\n  the next class was stopped after " +
                            std::to_string(k_done) + " of its k and resumes there\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("MM31 has a factor") != std::string::npos, !c.found_before_stop) << second.out;
  const std::string range = "k range: " + std::to_string(k_lo) + " to " + std::to_string(k_hi) + " (78-bit factors)";
  EXPECT_EQ(read_file(dir + "/results.txt"),
            "MM31 has a factor: 178021379228511215367151 [TF:77:78*:vorn " VORN_VERSION
            " tolvar_barrett89_M31gs]\n"
            "found 1 factor for MM31 in " +
                range + " (partially tested) [vorn " VORN_VERSION " tolvar_barrett89_M31gs]\n");
  const run_result json = read_results_jsonl(dir + "/results.jsonl");
  EXPECT_NE(json.out.find("factors: 1\n  MM31 has a factor: 178021379228511215367151 [TF:77:78]\n"), std::string::npos)
      << json.out;
  EXPECT_TRUE(checkpoint_files(dir).empty());
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongClass,
    ::testing::Values(long_class_case{"factor_in_the_first_window", 1000, true},
                      long_class_case{"factor_in_the_last_window", (kWindows - 1) * kWindow + 1000, false}),
    [](const ::testing::TestParamInfo<long_class_case>& info) { return std::string(info.param.name); });

// Two stages of MM31; the lower one holds the factor 87054709261955177 (k = 20269004, class 3688).
const char* const kLower = "MMFactor=31,56,57\n";
const char* const kUpper = "MMFactor=31,57,58\n";
const char* const kResults =
    "MM31 has a factor: 87054709261955177 [TF:56:57:vorn " VORN_VERSION
    " tolvar_barrett89_M31gs]\n"
    "found 1 factor for MM31 in k range: 16777216 to 33554431 (57-bit factors) [vorn " VORN_VERSION
    " tolvar_barrett89_M31gs]\n"
    "no factor for MM31 in k range: 33554432 to 67108863 (58-bit factors) [vorn " VORN_VERSION
    " tolvar_barrett89_M31gs]\n";

// The last finished class of a checkpoint of the current format.
int last_class_of(const std::string& text) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("0\\.28w: (-?[0-9]+) ")) ? std::stoi(m[1]) : -99;
}

struct stages_case {
  const char* name;
  std::vector<const char*> stopped;  // the lines run alone and stopped, in this order
  bool legacy_upper;                 // the upper stage's progress in M31.ckp, the earlier format's file
};
void PrintTo(const stages_case& c, std::ostream* os) { *os << c.name; }

class StagesOfOneExponent : public Dir, public ::testing::WithParamInterface<stages_case> {};

// Whatever stage ran first, each resumes from its own checkpoint when the work
// file holds both, and none is set aside for the other's sake.
TEST_P(StagesOfOneExponent, EachResumesItsOwnCheckpoint) {
  const stages_case& c = GetParam();
  for (const char* line : c.stopped) {
    write_file(dir + "/worktodo.txt", line);
    const run_result r = run_binary(dir, {}, {{"    class |", SIGINT}});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  int lower = -1, upper = -1;
  if (file_exists(dir + "/M31_56_57.ckp")) lower = last_class_of(read_file(dir + "/M31_56_57.ckp"));
  if (file_exists(dir + "/M31_57_58.ckp")) upper = last_class_of(read_file(dir + "/M31_57_58.ckp"));
  if (c.legacy_upper) {
    const std::string body = "31 57 58 33554432 67108863 4620 " VORN_VERSION ": 2000 0";
    char crc[16];
    std::snprintf(crc, sizeof(crc), " %08X", crc32_msb(body));
    write_file(dir + "/M31.ckp", body + crc);
    upper = 2000;
  }
  ASSERT_EQ(lower >= 0, std::find(c.stopped.begin(), c.stopped.end(), kLower) != c.stopped.end());
  ASSERT_EQ(upper >= 0, std::find(c.stopped.begin(), c.stopped.end(), kUpper) != c.stopped.end() || c.legacy_upper);
  write_file(dir + "/worktodo.txt", std::string(kLower) + kUpper);
  const run_result r = run_binary(dir, {});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("WARNING: ignoring the checkpoint file"), std::string::npos) << r.out;
  for (int last : {lower, upper}) {
    if (last >= 0) {
      EXPECT_NE(r.out.find("found a valid checkpoint file!\n  last finished class was: " + std::to_string(last) + "\n"),
                std::string::npos)
          << last << "\n"
          << r.out;
    }
  }
  EXPECT_EQ(read_file(dir + "/results.txt"), kResults);
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), "");
  EXPECT_TRUE(checkpoint_files(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StagesOfOneExponent,
                         ::testing::Values(stages_case{"lower_then_upper", {kLower, kUpper}, false},
                                           stages_case{"upper_then_lower", {kUpper, kLower}, false},
                                           stages_case{"earlier_format_file_of_the_upper", {kLower}, true}),
                         [](const ::testing::TestParamInfo<stages_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
