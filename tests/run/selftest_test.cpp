// The self-test (-st) on the device layer: every kernel passes and no file is
// touched; a kernel made to return wrong residues (a test control of the
// layer) fails under its own name with exit status 1, the others still pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/entry.h"
#include "device/test_controls.h"
#include "harness.h"
#include "kernels/kernel_table.h"
#include "run/mystuff.h"
#include "selftest/known_factors.h"
#include "selftest/selftest.h"
#include "selftest/selftest_cases.h"
#include "sieve/gpusieve.h"

namespace {

// The counts as printed for one kernel. Parsing does not check that passed and failed add up to
// tests, so each test compares the counts it relies on.
struct kernel_line_t {
  int tests, passed, failed;
};

// The per-kernel lines of the output by kernel name.
std::map<std::string, kernel_line_t> kernel_lines(const std::string& out) {
  // The whole line has to match, so summary lines and the indented FAILED lines are skipped. A
  // line with tests 5, passed 5, failed 0 becomes {5, 5, 0} under its kernel name.
  static const std::regex line(R"(^(tolvar_\w+) +tests +(\d+) +passed +(\d+) +failed +(\d+)$)");
  std::map<std::string, kernel_line_t> lines;
  std::istringstream in(out);
  std::string text;
  std::smatch m;
  // The captures in m point into text, so they are turned into numbers before the next getline
  // overwrites it.
  while (std::getline(in, text))
    if (std::regex_match(text, m, line)) lines[m[1]] = {std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
  return lines;
}

// Lists names only and does not descend into subdirectories. The set makes the comparison
// independent of the order in which the directory is read.
std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

struct SelfTest : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~SelfTest() override { remove_tree(dir); }
};

TEST_F(SelfTest, EveryKernelPassesAndNothingIsWritten) {
  write_file(dir + "/vorn.ini", "WorkFile=worktodo.txt\n");
  write_file(dir + "/worktodo.txt", "MMFactor=31,20000000,20500000\n");
  run_result r = run_binary(dir, {"-st"});
  EXPECT_EQ(r.status, 0) << r.out;
  const auto lines = kernel_lines(r.out);
  // The loop below would pass on an empty map, so this check is what catches a run that printed no
  // kernel lines.
  EXPECT_EQ((int)lines.size(), kernel_row_count) << r.out;
  int tests = 0;
  for (const auto& [name, l] : lines) {
    EXPECT_GT(l.tests, 0) << name;
    EXPECT_EQ(l.passed, l.tests) << name;
    EXPECT_EQ(l.failed, 0) << name;
    tests += l.tests;
  }
  // The total must equal the sum of the per-kernel lines. The kernel count is a literal here,
  // while the other checks follow kernel_row_count, so a new kernel row means editing this text as
  // well.
  EXPECT_NE(r.out.find("Self-test -st: 51 kernels, " + std::to_string(tests) + " tests, all passed ("),
            std::string::npos)
      << r.out;
  // Comparing the whole set also catches an added file, such as a checkpoint or a results file.
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"vorn.ini", "worktodo.txt"}));
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), "MMFactor=31,20000000,20500000\n");
}

// A kernel with published factors and one that has only host-checked candidates.
class FaultyKernel : public SelfTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FaultyKernel, FailsUnderItsNameAndTheOthersPass) {
  const std::string faulty = GetParam();
  run_result r = run_in_child(dir, [&] {
    // Set inside the child, so the fault ends with that process and cannot reach the other tests.
    vorn_layer_set_faulty_kernel(faulty.c_str());
    std::vector<std::string> args = {"vorn", "-st", "-v", "0"};
    std::vector<char*> argv;
    argv.reserve(args.size());
    // The pointers lead into the strings of args, so args must stay unchanged until vorn_main
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    return vorn_main((int)argv.size(), argv.data());
  });
  EXPECT_EQ(r.status, 1) << r.out;
  const auto lines = kernel_lines(r.out);
  ASSERT_EQ((int)lines.size(), kernel_row_count) << r.out;
  for (const auto& [name, l] : lines) {
    if (name == faulty) {
      // Needed beside the next check, which 0 failed of 0 tests would satisfy.
      EXPECT_GT(l.tests, 0);
      EXPECT_EQ(l.failed, l.tests) << "every case of a kernel with wrong residues fails";
    } else {
      EXPECT_EQ(l.failed, 0) << name;
    }
  }
  EXPECT_NE(r.out.find("  FAILED " + faulty + ": "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("check record: residue differs from the CPU's"), std::string::npos) << r.out;
  // The name must be followed directly by the bracket, so a second kernel listed after it would
  // break the match.
  EXPECT_NE(r.out.find(" failed, in " + faulty + " ("), std::string::npos) << r.out;
}

// Kernels that drop their factor reports while their check records stay right: every
// case with a published factor fails naming it (the first of the list, MM31's
// 295257526626031, too), and the cases without one still pass.
TEST_F(SelfTest, KernelsThatDropTheirFactorsFailOnEveryPublishedFactor) {
  run_result r = run_in_child(dir, [&] {
    vorn_layer_set_factor_dropping_kernel("*");
    std::vector<std::string> args = {"vorn", "-st", "-v", "0"};
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (auto& a : args) argv.push_back(a.data());
    return vorn_main((int)argv.size(), argv.data());
  });
  EXPECT_EQ(r.status, 1) << r.out;
  const auto lines = kernel_lines(r.out);
  ASSERT_EQ((int)lines.size(), kernel_row_count) << r.out;
  selftest_sieve_t sieve;
  // tiny_soe writes through a bare pointer, so the vector gets its full size first.
  sieve.primes.resize(DEFAULT_SIEVE_PRIMES);
  tiny_soe(DEFAULT_SIEVE_PRIMES, sieve.primes.data());
  std::set<int> published;
  for (int row = 0; row < kernel_row_count; row++) {
    const char* name = kernel_rows[row].name;
    int with_factor = 0;
    // The case list is built again here and must be the same selection the child made for -st,
    // otherwise the expected messages and counts would differ.
    for (const selftest_case_t& c : selftest_cases(row, SELFTEST_SHORT, sieve, 4 * 65536)) {
      // A negative index marks a case without a published factor; 0 is a valid index, the first
      // entry of known_factors.
      if (c.factor < 0) continue;
      with_factor++;
      published.insert(c.factor);
      char number[32], text[240];
      // Both formats take the one unsigned exponent: 31 gives MM31, or k*2^31+1 for a Fermat case.
      std::snprintf(number, sizeof number, c.fermat ? "k*2^%u+1" : "MM%u", c.exponent);
      std::snprintf(text, sizeof text,
                    "  FAILED %s: %s, %d bits, k %llu to %llu: the published factor %s was not reported\n", name,
                    number, c.bit_max_stage, (unsigned long long)c.k_base, (unsigned long long)c.k_max,
                    known_factors[c.factor].q);
      const std::string want = text;
      EXPECT_NE(r.out.find(want), std::string::npos) << want << r.out;
    }
    ASSERT_EQ(lines.count(name), 1u) << name;
    // Each case with a factor was found failing above, so an equal count means that the cases
    // without one passed.
    EXPECT_EQ(lines.at(name).failed, with_factor) << name;
  }
  EXPECT_TRUE(published.count(0)) << "the first published factor has a case";
  EXPECT_NE(r.out.find("the published factor 295257526626031 was not reported"), std::string::npos) << r.out;
  // Tells this fault from wrong residues, which do report a check record.
  EXPECT_EQ(r.out.find("check record"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Kernels, FaultyKernel,
                         ::testing::Values("tolvar_barrett120_F64_95gs", "tolvar_barrett183_M127gs"));

}  // namespace
