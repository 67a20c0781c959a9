// The plausibility test of an assignment and the search for the first usable
// line of the work file, with the warnings printed for every skipped line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/temp_dir.h"
#include "files/worktodo.h"

namespace {

// Checks which assignments are accepted and which line of a work file is picked, along with the
// exact text printed on the way. A table drives valid_assignment() on both sides of its limits,
// once with messages and once without. The tests after it write small work files and call
// get_next_runnable_assignment() through a helper that gathers the result code, the fields, the
// key and the captured output in one struct. The chosen line has to be the same at either
// verbosity.
struct valid_case_t {
  int is_fermat;
  unsigned exponent;
  int bit_min;
  int bit_max;
  const char* warning;  // null: valid
};

// For the double Mersennes the accepted rows reach from p + 20 to p + 64: 61 takes 81 to 125,
// while 80 or 126 is refused. In the Fermat rows the upper level may be at most 64 above the
// exponent, so 63 takes 127 but not 128, and 223 already stops at 252. The lower level has to
// reach the next multiple of 32 above the exponent, and at least 64: 127 to 160 fails because it
// would have to start at 128. The exponent 4294967295 is the largest unsigned value, where adding
// 20 would wrap round to 19.
const valid_case_t kValidCases[] = {
    {0, 61, 81, 125, nullptr},
    {0, 31, 51, 95, nullptr},
    {0, 127, 147, 191, nullptr},
    {0, 61, 80, 90, "WARNING: bit range doesn't make sense!"},
    {0, 61, 81, 126, "WARNING: bit range doesn't make sense!"},
    {0, 61, -5, 82, "WARNING: bit range doesn't make sense!"},
    {0, 127, 146, 150, "WARNING: bit range doesn't make sense!"},
    {0, 37, 60, 61, "WARNING: Only double Mersennes 31, 61, 89, 107, 127 are supported!"},
    {0, 4294967295u, 81, 82, "WARNING: Only double Mersennes 31, 61, 89, 107, 127 are supported!"},
    {1, 31, 64, 96, "WARNING: bit range isn't supported!"},  // 96 - 31 = 65: k would reach 2^65
    {1, 31, 64, 95, nullptr},
    {1, 28, 64, 92, nullptr},
    {1, 28, 63, 90, "WARNING: bit range isn't supported!"},
    {1, 40, 64, 100, nullptr},
    {1, 63, 64, 127, nullptr},
    {1, 63, 64, 128, "WARNING: bit range isn't supported!"},
    {1, 64, 96, 128, nullptr},
    {1, 95, 96, 159, nullptr},
    {1, 95, 96, 160, "WARNING: bit range isn't supported!"},
    {1, 96, 128, 160, nullptr},
    {1, 127, 127, 160, "WARNING: bit range isn't supported!"},
    {1, 159, 160, 215, nullptr},
    {1, 191, 192, 247, nullptr},
    {1, 223, 224, 252, nullptr},
    {1, 223, 224, 253, "WARNING: bit range isn't supported!"},
    {1, 27, 64, 80, "WARNING: Exponents <= 27 are not supported in Fermat factoring!"},
    {1, 0, 64, 80, "WARNING: Exponents <= 27 are not supported in Fermat factoring!"},
    {1, 224, 225, 250, "WARNING: Exponents >= 224 are not supported in Fermat factoring!"},
    {1, 4294967295u, 225, 250, "WARNING: Exponents >= 224 are not supported in Fermat factoring!"},
};

TEST(ValidAssignment, BandsAndMessages) {
  for (const valid_case_t& c : kValidCases) {
    SCOPED_TRACE(testing::Message() << (c.is_fermat ? "F " : "MM ") << c.exponent << " " << c.bit_min << ".."
                                    << c.bit_max);
    // Neither verdict is -1, so a value left unset can't pass for one.
    int valid = -1;
    const std::string loud =
        captured_stdout([&] { valid = valid_assignment(c.is_fermat, c.exponent, c.bit_min, c.bit_max, 1); });
    EXPECT_EQ(valid, c.warning == nullptr ? 1 : 0);
    // The second line repeats the arguments as they were given, including a negative bit_min such
    // as -5 and the largest unsigned exponent.
    const std::string expected = c.warning == nullptr
                                     ? ""
                                     : std::string(c.warning) + "\n         Ignoring TF exponent " +
                                           std::to_string(c.exponent) + " from 2^" + std::to_string(c.bit_min) +
                                           " to 2^" + std::to_string(c.bit_max) + "!\n";
    EXPECT_EQ(loud, expected);
    // Without messages the verdict has to stay the same; only the output goes away.
    const std::string quiet =
        captured_stdout([&] { valid = valid_assignment(c.is_fermat, c.exponent, c.bit_min, c.bit_max, 0); });
    EXPECT_EQ(valid, c.warning == nullptr ? 1 : 0);
    EXPECT_EQ(quiet, "");
  }
}

// The starting values differ from what the tests expect of a successful call. The k bounds start
// at 1 and the key at "unset", so a 0 or an empty key in the result shows that the call wrote it.
struct next_result_t {
  int result = -1;
  int fermat = -1;
  unsigned exponent = 0;
  int bit_min = -1, bit_max = -1;
  uint64_t k_min = 1, k_max = 1;
  char key[101] = "unset";
  std::string printed;
};

// Runs one search with stdout captured. The stage is filled from the starting values of `r` and
// copied back whatever the result, so fields the call leaves alone keep those values. The key is
// written straight into `r`.
next_result_t next_assignment(const char* work_file, int verbosity) {
  next_result_t r;
  r.printed = captured_stdout([&] {
    stage_t a{r.fermat, r.exponent, r.bit_min, r.bit_max, r.k_min, r.k_max};
    r.result = get_next_runnable_assignment(work_file, &a, r.key, verbosity, nullptr, nullptr);
    r.fermat = a.fermat;
    r.exponent = a.exponent;
    r.bit_min = a.bit_min;
    r.bit_max = a.bit_max;
    r.k_min = a.k_min;
    r.k_max = a.k_max;
  });
  return r;
}

using GetNextAssignment = TempDirTest;

TEST_F(GetNextAssignment, SkipsEveryUnusableLineWithItsReason) {
  const std::string content = std::string("MMFactor=37,60,61\n") +  // 1: unsupported exponent
                              "\n"
                              "// comment\n"
                              "Factor=M1277,1,2\n"   // 4
                              "Test=1\n"             // 5
                              "MMFactor=61\n"        // 6
                              "MMFactor=61,82,82\n"  // 7
                              "MMFactor=61,81,82" +
                              std::string(120, ' ') + "\n" +  // 8: over-long
                              "FermatFactor=key1,100,130,140 // x\n"
                              "MMFactor=61,81,82\n";
  write_file("wt.txt", content);
  next_result_t r = next_assignment("wt.txt", 1);
  // The search stops at the first usable line, so the good MMFactor line after it is neither
  // chosen nor mentioned.
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.fermat, 1);
  EXPECT_EQ(r.exponent, 100u);
  EXPECT_EQ(r.bit_min, 130);
  EXPECT_EQ(r.bit_max, 140);
  EXPECT_EQ(r.k_min, 0u);
  EXPECT_EQ(r.k_max, 0u);
  EXPECT_STREQ(r.key, "key1");
  const char* prefix = "WARNING: ignoring line ";
  EXPECT_EQ(r.printed, std::string("WARNING: Only double Mersennes 31, 61, 89, 107, 127 are supported!\n") +
                           "         Ignoring TF exponent 37 from 2^60 to 2^61!\n" + prefix +
                           "1 in \"wt.txt\"! Reason: invalid data: only the double Mersenne numbers MM31, MM61, "
                           "MM89, MM107 and MM127 are supported\n" +
                           prefix + "4 in \"wt.txt\"! Reason: Use tolvar to factor Mersenne numbers\n" + prefix +
                           "5 in \"wt.txt\"! Reason: doesn't begin with Factor=: a line begins with MMFactor= or "
                           "FermatFactor=\n" +
                           prefix +
                           "6 in \"wt.txt\"! Reason: invalid format: 0 commas; a line has 2 (MMFactor=p,lower,upper) "
                           "or 3 (with a key in front)\n" +
                           prefix + "7 in \"wt.txt\"! Reason: invalid data: the range is empty, both bounds are 82\n" +
                           prefix +
                           "8 in \"wt.txt\"! Reason: line is too long: 137 characters, at most 99 are read (a key or "
                           "comment may be shortened)\n");

  // Verbosity 0 silences all the warnings but must not change the choice.
  r = next_assignment("wt.txt", 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.exponent, 100u);
  EXPECT_EQ(r.printed, "");
}

TEST_F(GetNextAssignment, KBoundsAndTheFirstUsableLine) {
  write_file("worktodo.txt", "MMFactor=61,1000000,2000000\nMMFactor=89,110,111\n");
  next_result_t r = next_assignment("worktodo.txt", 1);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.fermat, 0);
  EXPECT_EQ(r.exponent, 61u);
  // The k bounds are also turned into bit levels, p + 1 + log2 k, rounded outwards: 1000000 gives
  // about 81.93 and becomes 81, and 2000000 gives about 82.93 and becomes 83. The exact k values
  // are returned beside them.
  EXPECT_EQ(r.bit_min, 81);
  EXPECT_EQ(r.bit_max, 83);
  EXPECT_EQ(r.k_min, 1000000u);
  EXPECT_EQ(r.k_max, 2000000u);
  EXPECT_STREQ(r.key, "");
  EXPECT_EQ(r.printed, "");
}

TEST_F(GetNextAssignment, NothingUsableOrNoFile) {
  // Blank lines, a line of spaces and both comment marks are passed over silently, so a file
  // without work gives 2 and prints nothing.
  write_file("worktodo.txt", "// only\n\n   \n\\\\ comments\n");
  next_result_t r = next_assignment("worktodo.txt", 1);
  EXPECT_EQ(r.result, 2);
  EXPECT_EQ(r.printed, "");
  // Unlike the warnings about single lines, the message about a file that can't be opened appears
  // at verbosity 0 too.
  for (int verbosity : {0, 1}) {
    r = next_assignment("missing.txt", verbosity);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.printed, "Can't open workfile missing.txt\n");
  }
  stage_t a{};
  write_file("worktodo.txt", "MMFactor=61,81,82\n");
  EXPECT_EQ(get_next_runnable_assignment("worktodo.txt", &a, nullptr, 0, nullptr, nullptr), 0);  // no key wanted
}

TEST_F(GetNextAssignment, OnlyARegularFileIsRead) {
  // A FIFO would block the open, /dev/zero would read forever, a directory reads as nothing.
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
  // All three end like a missing file, with 1 and the same message. For "zero" this means that the
  // type of the link's target counts.
  for (const char* name : {"fifo", "dir", "zero"}) {
    const next_result_t r = next_assignment(name, 1);
    EXPECT_EQ(r.result, 1) << name;
    EXPECT_EQ(r.printed, std::string("Can't open workfile ") + name + "\n");
  }
}

}  // namespace
