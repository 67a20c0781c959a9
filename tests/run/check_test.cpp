// vorn -check on the real binary: each mistyped line of a table refused with
// its exact reason, nothing run and no file changed; a good work file listed
// with its stages, kernels and times; and a normal run giving the same reasons
// in its warnings, once per run.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "harness.h"

namespace {

// Ties each bad work line to the exact text the program must print for it, and checks that text in
// two modes. The refusal test writes the table to worktodo.txt below one comment line, so row i,
// counted from 0, is file line i + 2. It then walks the table in the same order to build the
// expected messages, first for -check and then for a plain run. The acceptance test uses its own
// good lines. Both work in a scratch directory that the fixture creates anew for each test.
struct refused_case {
  std::string line;
  // Compared verbatim after "refused: " and again after "Reason: ", so it carries its own "invalid
  // data: " or "invalid format: " prefix.
  std::string reason;
};

// 21 characters before the padding plus 100 make the 121 that the last reason quotes. The
// assignment itself is good, so only the length can refuse it. It must stay defined above the
// table, which copies it during static initialization.
const std::string kLong = "MMFactor=61,81,82 // " + std::string(100, 'x');

// The row count also stands as "14 refused" in the -check summary below; adding or removing a row
// means changing both.
const refused_case kRefused[] = {
    {"MMFactor=127,300,301", "invalid data: MM127 accepts bit levels 147 to 191"},
    {"MMFactor=61,20,30", "invalid data: MM61 accepts bit levels 81 to 125"},
    {"FermatFactor=100,110,112",
     "invalid data: n = 100 accepts bit levels 128 to 164 (the kernels of n = 96 to 127 cover 128 to 183 bits, and k "
     "stays below 2^64)"},
    {"FermatFactor=20,64,65", "invalid data: FermatFactor takes n from 28 to 223"},
    {"MMFactor=37,60,61",
     "invalid data: only the double Mersenne numbers MM31, MM61, MM89, MM107 and MM127 are supported"},
    {"MMFactor=61,86,85",
     "invalid data: the bounds are reversed, the lower bound 86 is above the upper bound 85 (MMFactor=61,85,86 would "
     "be "
     "accepted)"},
    {"MMFactor=61,82,82", "invalid data: the range is empty, both bounds are 82"},
    {"MMFactor=31,20000000,20000100.7", "invalid data: the upper bound 20000100.7 is not an integer"},
    {"MMFactor = 61, 85, 86",
     "doesn't begin with Factor=: no blank may stand between MMFactor and its \"=\" (MMFactor= 61, 85, 86 would be "
     "accepted)"},
    {"Test=1", "doesn't begin with Factor=: a line begins with MMFactor= or FermatFactor="},
    {"MMFactor=61,85,86 # comment",
     "invalid format: \"# comment\" after the upper bound 86; a comment begins with // (MMFactor=61,85,86 // comment "
     "would be accepted)"},
    {"MMFactor=61,85x,86", "invalid format: \"x\" after the lower bound 85; a bound is a number alone"},
    {"MMFactor=61", "invalid format: 0 commas; a line has 2 (MMFactor=p,lower,upper) or 3 (with a key in front)"},
    {kLong, "line is too long: 121 characters, at most 99 are read (a key or comment may be shortened)"},
};

struct Check : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~Check() override { remove_tree(dir); }
  // Names only, not recursive and without contents, so a rewritten file goes unnoticed here; the
  // work file's text is compared separately.
  std::set<std::string> files() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }
};

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moving on by one character also counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST_F(Check, RefusedLinesWithTheirReasonsAndNothingRun) {
  std::string work = "// the mistakes\n";
  for (const refused_case& c : kRefused) work += c.line + "\n";
  write_file(dir + "/worktodo.txt", work);
  write_file(dir + "/vorn.ini", fast_ini());
  // Taken after both input files are written, so a difference later can only come from the binary.
  const std::set<std::string> before = files();

  run_result r = run_binary(dir, {"-check"});
  EXPECT_EQ(r.status, 1) << r.out;
  unsigned number = 2;
  for (const refused_case& c : kRefused) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(contains(r.out, "line " + std::to_string(number++) + ": refused: " + c.reason + "\n  " + c.line + "\n"))
        << r.out;
  }
  EXPECT_TRUE(contains(r.out, "line 1: comment\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n0 lines accepted (0 stages), 14 refused\n")) << r.out;
  // The calibration line appears when stages are accepted, as the next test expects; here none
  // are.
  EXPECT_FALSE(contains(r.out, "calibrated")) << r.out;
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), work);
  EXPECT_EQ(files(), before);

  // A run warns with the same reasons, once each though two assignments follow,
  // and keeps the lines.
  write_file(dir + "/worktodo.txt", work + "MMFactor=31,20000000,20500000\nMMFactor=61,81,82\n");
  run_result run = run_binary(dir, {});
  EXPECT_EQ(run.status, 0) << run.out;
  number = 2;
  for (const refused_case& c : kRefused) {
    SCOPED_TRACE(c.line);
    const std::string warning =
        "WARNING: ignoring line " + std::to_string(number++) + " in \"worktodo.txt\"! Reason: " + c.reason + "\n";
    // An exact count, since a plain search would also pass on a repeated warning. The two
    // assignments stand below the refused lines, so removing them doesn't renumber a warning.
    EXPECT_EQ(count_of(run.out, warning), 1u) << run.out;
  }
  // Both finished assignments are gone, while the comment and the refused lines remain byte for
  // byte.
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), work);
}

TEST_F(Check, AcceptedLinesWithStagesKernelsAndTimes) {
  const std::string work =
      "MMFactor=31,61,63\n"
      "\n"
      "FermatFactor=36,25709000000,25710000000 // F28\n";
  write_file(dir + "/worktodo.txt", work);
  write_file(dir + "/vorn.ini", fast_ini());
  run_result r = run_binary(dir, {"-check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "vorn -check: \"worktodo.txt\" read as a run reads it; nothing is run and no file is "
                       "changed\ncalibrated on this device: 11 classes of MM31 from 2^61 to 2^62 in "))
      << r.out;
  // The expected texts stop just before each time, which varies by device. Bits 61 to 63 split
  // into two stages whose k ranges don't overlap: the first ends at 1073741823, the second starts
  // at 1073741824.
  EXPECT_TRUE(contains(r.out,
                       "line 1: accepted: MMFactor=31,61,63\n"
                       "  MM31 61 -> 62 bits: k 536870912 to 1073741823, 1.18e+08 candidates, kernel "
                       "tolvar_barrett89_M31gs, "))
      << r.out;
  EXPECT_TRUE(contains(r.out,
                       "  MM31 62 -> 63 bits: k 1073741824 to 2147483648, 2.28e+08 candidates, kernel "
                       "tolvar_barrett89_M31gs, "))
      << r.out;
  // Both k bounds lie between 2^34 and 2^35, so k*2^36 falls between 2^70 and 2^71 and the line
  // gives a single stage, the third in the summary.
  EXPECT_TRUE(contains(r.out,
                       "line 2: blank\nline 3: accepted: FermatFactor=36,25709000000,25710000000 // F28\n"
                       "  k*2^36+1 70 -> 71 bits: k 25709000000 to 25710000000, 7.86e+06 candidates, kernel "
                       "tolvar_barrett89_F32_63gs, "))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\n2 lines accepted (3 stages, about ")) << r.out;
  EXPECT_TRUE(contains(r.out, " on this device), 0 refused\n")) << r.out;
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), work);
  EXPECT_FALSE(file_exists(dir + "/results.txt"));
  EXPECT_FALSE(file_exists(dir + "/vorn.status"));
}

}  // namespace
