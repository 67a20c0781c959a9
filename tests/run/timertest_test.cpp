// --timertest runs for ten seconds, prints its report and no start-up banner.
#include <gtest/gtest.h>

#include <regex>

#include "harness.h"

// Matches the timer report against one pattern that leaves counts and step sizes open but fixes
// negative steps at 0, so a clock seen running backwards fails the test. The scratch directory is
// removed before the checks.
TEST(TimerTest, ReportWithoutBanner) {
  std::string dir = make_scratch_dir();
  run_result r = run_entry(dir, {"--timertest"});
  remove_tree(dir);
  EXPECT_EQ(r.status, 0);
  std::regex report(
      "^checking timer functions\n"
      "  [0-9]+ time measurements within ten seconds\n"
      "  negative steps: 0\n"
      "  zero steps:     [0-9]+\n"
      "  positive steps: [0-9]+\n"
      "  smallest \\(non-zero\\) time step: [0-9]+usec\n"
      "  biggest time step:             [0-9]+usec\n$");
  EXPECT_TRUE(std::regex_search(r.out, report)) << r.out;
}
