// The time left on the real binary: the stage's estimate from its first class
// on, however short the classes, the stage's place, and the work file's time
// left against the time the rest of the run really took.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "harness.h"

namespace {

struct TimeLeft : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~TimeLeft() override { remove_tree(dir); }
  void setup(const std::string& worktodo) {
    write_file(dir + "/worktodo.txt", worktodo);
    write_file(dir + "/vorn.ini", fast_ini() + "GPUProgressFormat=c%c E[%E] e[%e] A[%A] S[%S]\n");
  }
};

// The progress lines' fields: classes done, %E, %e, %A, %S.
std::vector<std::smatch> progress_lines(const std::string& out) {
  static const std::regex line(R"(c *(\d+) E\[(.{6})\] e\[(.{6})\] A\[(.{6})\] S\[(\d+/\d+)\])");
  std::vector<std::smatch> found;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    found.push_back(*it);
  return found;
}

int64_t seconds_of(const std::string& eta) {  // " 1m05s", " 2h03m", " 1d02h"
  int a = 0, b = 0;
  char u1 = 0, u2 = 0;
  if (std::sscanf(eta.c_str(), "%d%c%d%c", &a, &u1, &b, &u2) != 4) return -1;
  if (u1 == 'm') return a * 60 + b;
  if (u1 == 'h') return a * 3600 + b * 60;
  return a * 86400 + b * 3600;
}

TEST_F(TimeLeft, StageEstimateFromTheFirstShortClass) {
  setup("MMFactor=31,20000000,20500000\nMMFactor=61,81,82\n");
  run_result r = run_binary(dir, {});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Stage 1 of 2 in \"worktodo.txt\"; time left for the work file: not known before the first "
                       "class\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("Stage 2 of 2 in \"worktodo.txt\"; time left for the work file: "
                                                  "(about \\d+ seconds?|less than a second)\n")))
      << r.out;
  const auto lines = progress_lines(r.out);
  ASSERT_EQ(lines.size(), 2u * 960) << r.out;
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(lines[i].str());
    EXPECT_EQ(lines[i][3].str(), "  n.a.");  // these classes are far below 250 ms
    EXPECT_NE(lines[i][2].str(), "  n.a.");
    EXPECT_NE(lines[i][4].str(), "  n.a.");
    EXPECT_EQ(lines[i][5].str(), i < 960 ? "1/2" : "2/2");
  }
  EXPECT_EQ(lines.back()[2].str(), " 0m00s");
}

// Three stages of two exponents and kernels; the estimate taken a tenth into
// the first stage against the time the run then took. Both are wall times, so
// a machine whose load changes during the run can push one attempt out of the
// bound: a wrong estimate misses it every time, so three attempts are allowed.
TEST_F(TimeLeft, WorkFileEstimateWithinAFactorOfTwoOfTheRealTime) {
#if defined(__SANITIZE_ADDRESS__)
  // The instrumentation slows the sieve, the kernels and the reports by different
  // factors, and the run takes minutes: the estimate is checked in the plain build.
  GTEST_SKIP() << "timing under the sanitizers says nothing of the estimate";
#endif
  using clock = std::chrono::steady_clock;
  std::string attempts;
  for (int attempt = 0; attempt < 3; attempt++) {
    remove_tree(dir);
    dir = make_scratch_dir();
    setup("MMFactor=31,61,63\nMMFactor=61,88,89\n");
    clock::time_point at;
    run_result r = run_binary(dir, {}, {{"c 96 ", 0, [&] { at = clock::now(); }}});
    const double real = std::chrono::duration<double>(clock::now() - at).count();
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(c 96 E\[.{6}\] e\[.{6}\] A\[(.{6})\] S\[1/3\])"))) << r.out;
    const double estimate = (double)seconds_of(m[1].str());
    if (estimate >= real / 2 && estimate <= real * 2) return;
    attempts += "estimate " + m[1].str() + ", real " + std::to_string(real) + " s\n";
  }
  ADD_FAILURE() << "the estimate missed a factor of two of the real time in every attempt:\n" << attempts;
}

}  // namespace
