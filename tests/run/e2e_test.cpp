// End to end on the real binary: each case runs in its own scratch directory
// with its own work file and vorn.ini, on narrow k ranges so it takes seconds.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "harness.h"
#include "report/version.h"

namespace {

// Small, fast settings; individual tests add or override keys.
const char* const kFastIni =
    "GPUSievePrimes=0\n"
    "GPUSieveSize=4\n"
    "GPUSieveProcessSize=8\n"
    "Checkpoints=1\n"
    "CheckpointDelay=30\n"
    "StopAfterFactor=0\n"
    "PrintMode=0\n"
    "TimeStampInResults=0\n";

// GoogleTest builds a new fixture object for each test and each parameter, so dir is private to
// one case, and the destructor removes it even when an assertion has failed. Several runs within
// one test share dir, so a later run picks up the work file and results the earlier one left.
struct E2E : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~E2E() override { remove_tree(dir); }
  void setup(const std::string& worktodo, const std::string& ini_extra = "") {
    write_file(dir + "/worktodo.txt", worktodo);
    // The extra keys go in front of the fast defaults, which repeat some of them. The
    // StopAfterFactor cases thus write StopAfterFactor=1 or 2 ahead of the default
    // StopAfterFactor=0 and expect the first one to count. Appending ini_extra instead would turn
    // the order round.
    write_file(dir + "/vorn.ini", ini_extra + kFastIni);
  }
  run_result run(const std::vector<std::string>& args = {}, const std::vector<signal_step>& steps = {}) {
    // Each signal step waits for its text in the output, so a test can interrupt the run at a
    // known point instead of after a guessed time.
    return run_binary(dir, args, steps);
  }
  std::string results() { return read_file(dir + "/results.txt"); }
  std::string worktodo() { return read_file(dir + "/worktodo.txt"); }
};

// The two expectations differ in strictness: console only has to occur somewhere in the output,
// while result must equal the whole of results.txt, so an additional or missing line there fails
// the case.
struct factor_case {
  const char* name;
  const char* line;
  const char* console;  // the factor line on the console
  const char* result;   // the results.txt content
};
// GoogleTest finds this overload by argument lookup, so it must stay in the namespace of
// factor_case. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const factor_case& c, std::ostream* os) { *os << c.name; }

class PublishedFactor : public E2E, public ::testing::WithParamInterface<factor_case> {};

// A finished assignment must leave nothing behind: its line is gone from the work file and no
// checkpoint remains, whether it ran as one stage or as two.
TEST_P(PublishedFactor, FoundAndReported) {
  const factor_case& c = GetParam();
  setup(std::string(c.line) + "\n");
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, c.console)) << r.out;
  EXPECT_EQ(results(), c.result);
  EXPECT_EQ(worktodo(), "");
  EXPECT_TRUE(checkpoint_files(dir).empty());
}

// A range is cut where the factor gains a bit. For f54 the factors are k*2^54+1, and k = 4096 =
// 2^12 gives 2^66+1, so 4000 to 5000 becomes a 66-bit stage up to 4095 and a 67-bit stage from
// 4096. The factor belongs to k = 4119, hence the "no factor" line before it. In mm31 the factor
// is 2*k*(2^31-1)+1 with k = 20269004, and the whole range stays within 57 bits, so one stage
// covers it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishedFactor,
    ::testing::Values(
        factor_case{"mm31", "MMFactor=31,20000000,20500000", "MM31 has a factor: 87054709261955177\n",
                    "MM31 has a factor: 87054709261955177 [TF:56:57:vorn " VORN_VERSION " tolvar_barrett89_M31gs]\n"
                    "found 1 factor for MM31 in k range: 20000000 to 20500000 (57-bit factors) [vorn " VORN_VERSION " "
                    "tolvar_barrett89_M31gs]\n"},
        // This factor divides F28, a smaller Fermat number than F34.
        factor_case{"f36", "FermatFactor=36,25709000000,25710000000", "F28 has a factor: 1766730974551267606529\n",
                    "F28 has a factor: 1766730974551267606529 [TF:70:71:vorn " VORN_VERSION
                    " tolvar_barrett89_F32_63gs]\n"
                    "found 1 factor for k*2^36+1 in k range: 25709M to 25710M (71-bit factors) [vorn " VORN_VERSION " "
                    "tolvar_barrett89_F32_63gs]\n"},
        factor_case{"f54", "FermatFactor=54,4000,5000", "F52 has a factor: 74201307460556292097\n",
                    "no factor for k*2^54+1 in k range: 4000 to 4095 (66-bit factors) [vorn " VORN_VERSION
                    " tolvar_barrett89_F32_63gs]\n"
                    "F52 has a factor: 74201307460556292097 [TF:66:67:vorn " VORN_VERSION
                    " tolvar_barrett89_F32_63gs]\n"
                    "found 1 factor for k*2^54+1 in k range: 4096 to 5000 (67-bit factors) [vorn " VORN_VERSION " "
                    "tolvar_barrett89_F32_63gs]\n"}),
    [](const ::testing::TestParamInfo<factor_case>& info) { return std::string(info.param.name); });

TEST_F(E2E, RangeWithoutFactor) {
  setup("MMFactor=31,30000000,30100000\n");
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  // The same text serves both checks: the result line appears on the console exactly as it is
  // written to results.txt. With k near 30000000 the factors are about 1.29e17, below 2^57 =
  // 1.44e17, hence 57 bits.
  const std::string line = "no factor for MM31 in k range: 30000000 to 30100000 (57-bit factors) [vorn " VORN_VERSION
                           " tolvar_barrett89_M31gs]\n";
  EXPECT_TRUE(contains(r.out, line)) << r.out;
  EXPECT_EQ(results(), line);
  EXPECT_TRUE(contains(r.out, "tf(): total time spent: ")) << r.out;
}

}  // namespace

namespace {

// k = 4119 gives the factor 74201307460556292097 of F52 in the stage 66 -> 67;
// the stage 67 -> 68 follows it and holds no factor.
const char* const kF54Line = "FermatFactor=54,4100,9000\n";
// Without a star after the bit range, this line stands for a stage that was run in full. The
// "class" case below spells out its own variant with 67*.
const char* const kF54Factor = "F52 has a factor: 74201307460556292097 [TF:66:67:vorn " VORN_VERSION
                               " tolvar_barrett89_F32_63gs]\n";
// The stage ends at k = 8191 because 8192 * 2^54 = 2^67 begins the next bit level. The
// assignment's own upper end, 9000, therefore appears only in kF54Second.
const char* const kF54Found =
    "found 1 factor for k*2^54+1 in k range: 4100 to 8191 (67-bit factors) [vorn " VORN_VERSION
    " tolvar_barrett89_F32_63gs]\n";
const char* const kF54Second = "no factor for k*2^54+1 in k range: 8192 to 9000 (68-bit factors) [vorn " VORN_VERSION
                               " tolvar_barrett89_F32_63gs]\n";

// The results field holds only the lines of the k*2^54+1 assignment. The test appends the line of
// the MM31 assignment that follows, which is the same for every setting.
struct stop_case {
  const char* name;
  int stop_after_factor;
  std::string results;
};
void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class StopAfterFactor : public E2E, public ::testing::WithParamInterface<stop_case> {};

// The setting may cut short the assignment that has the factor, but not the ones after it: the
// MM31 line must run in all cases. Both assignment lines leave the work file, including the one
// whose second stage was never run, while the comment and the blank line above them stay as they
// were.
TEST_P(StopAfterFactor, EndsTheAssignmentAsConfigured) {
  const stop_case& c = GetParam();
  setup(std::string("// header\n\n") + kF54Line + "MMFactor=31,30000000,30001000\n",
        "StopAfterFactor=" + std::to_string(c.stop_after_factor) + "\n");
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(results(), c.results +
                           "no factor for MM31 in k range: 30000000 to 30001000 (57-bit factors) [vorn " VORN_VERSION
                           " "
                           "tolvar_barrett89_M31gs]\n");
  EXPECT_EQ(worktodo(), "// header\n\n");
  EXPECT_TRUE(checkpoint_files(dir).empty());
}

// With 0 both stages run. With 1 the 67-bit stage is completed and the 68-bit one is dropped, so
// kF54Second is missing. With 2 the stage itself ends early after the class with the factor, which
// the results mark with the star in 66:67* and with "(partially tested)", although the line still
// names the full range 4100 to 8191.
INSTANTIATE_TEST_SUITE_P(
    Cases, StopAfterFactor,
    ::testing::Values(stop_case{"off", 0, std::string(kF54Factor) + kF54Found + kF54Second},
                      stop_case{"bitlevel", 1, std::string(kF54Factor) + kF54Found},
                      stop_case{"class", 2,
                                "F52 has a factor: 74201307460556292097 [TF:66:67*:vorn " VORN_VERSION " "
                                "tolvar_barrett89_F32_63gs]\n"
                                "found 1 factor for k*2^54+1 in k range: 4100 to 8191 (67-bit factors) (partially "
                                "tested) [vorn " VORN_VERSION " tolvar_barrett89_F32_63gs]\n"}),
    [](const ::testing::TestParamInfo<stop_case>& info) { return std::string(info.param.name); });

// A stop between the stages shows the work file after the first stage; the
// next run does the rest.
TEST_F(E2E, StagesRewriteTheWorkFile) {
  setup(kF54Line);
  // The trigger includes " [vorn" because the assignment message also contains "(67-bit factors)"
  // but ends there. Only the result line matches, so SIGINT is sent after the first stage has been
  // reported and not at its start.
  run_result first = run({}, {{"(67-bit factors) [vorn", SIGINT}});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(contains(first.out, "received signal \"SIGINT\"")) << first.out;
  // The remaining work is written with a bit level as its lower end: 67 stands for factors from
  // 2^67, which is k = 2^67 / 2^54 = 8192. The second run confirms this by announcing k range 8192
  // to 9000.
  EXPECT_EQ(worktodo(), "FermatFactor=54,67,9000\n");
  EXPECT_EQ(results(), std::string(kF54Factor) + kF54Found);
  run_result second = run();
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(contains(second.out, "got assignment: k*2^54+1, k range 8192 to 9000 (68-bit factors)\n")) << second.out;
  EXPECT_EQ(worktodo(), "");
  // The second run adds to results.txt, so the lines of the first run must still be there, once
  // each.
  EXPECT_EQ(results(), std::string(kF54Factor) + kF54Found + kF54Second);
}

// The range 4100 to 4200 lies within one bit level and contains k = 4119, so there is a factor
// line to check against the progress output.
TEST_F(E2E, CompactPrintMode) {
  setup("FermatFactor=54,4100,4200\n", "PrintMode=1\n");
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  // Progress lines overwrite each other; the factor line starts on a new line.
  EXPECT_TRUE(contains(r.out, "/4620 |")) << r.out;
  EXPECT_TRUE(contains(r.out, "\r\nF52 has a factor: 74201307460556292097\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "     53\n")) << r.out;
}

TEST_F(E2E, TimeStampsAndUserPrefix) {
  setup("FermatFactor=54,4100,4200\n", "TimeStampInResults=1\nV5UserID=alice\nComputerID=box1\n");
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  // Only the form of the stamp is checked, since the time varies. The day may be padded with a
  // space or a zero, and the stamp takes a line of its own before each result.
  const std::string stamp = "\\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\\]\n";
  // regex_match has to cover the whole file, so nothing may stand before, between or after the two
  // stamped results. The version is written out here with its dot escaped, so this pattern must be
  // changed along with VORN_VERSION.
  std::regex expected(stamp +
                      "UID: alice/box1, F52 has a factor: 74201307460556292097 \\[TF:66:67:vorn 0\\.28 "
                      "tolvar_barrett89_F32_63gs\\]\n" +
                      stamp +
                      "UID: alice/box1, found 1 factor for k\\*2\\^54\\+1 in k range: 4100 to 4200 \\(67-bit "
                      "factors\\) \\[vorn 0\\.28 tolvar_barrett89_F32_63gs\\]\n");
  EXPECT_TRUE(std::regex_match(results(), expected)) << results();
  // The console has no prefix.
  EXPECT_TRUE(contains(r.out, "\nF52 has a factor: 74201307460556292097\n")) << r.out;
}

// DisabledKernels: the stage runs with the next kernel of the choice and still
// finds its factor; when every kernel that covers a stage is disabled, the
// stage is skipped with a message naming them, its line stays in the work file
// and the next assignment runs.
TEST_F(E2E, DisabledKernelsTheNextKernelOfTheChoiceFindsTheFactor) {
  // This is the range of the mm31 case above, so the factor is known to be in it and only the
  // kernel name in the results may differ.
  setup("MMFactor=31,20000000,20500000\n", "DisabledKernels=tolvar_barrett89_M31gs\n");
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "  DisabledKernels           tolvar_barrett89_M31gs\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Using GPU kernel \"tolvar_barrett96_M31gs\"\n")) << r.out;
  EXPECT_EQ(results(), "MM31 has a factor: 87054709261955177 [TF:56:57:vorn " VORN_VERSION
                       " tolvar_barrett96_M31gs]\n"
                       "found 1 factor for MM31 in k range: 20000000 to 20500000 (57-bit factors) [vorn " VORN_VERSION
                       " "
                       "tolvar_barrett96_M31gs]\n");
  EXPECT_EQ(worktodo(), "");
}

TEST_F(E2E, DisabledKernelsAStageWithoutKernelIsSkippedAndItsLineKept) {
  const std::string mm31 = "MMFactor=31,20000000,20500000\n";
  // The ini lists the 96 kernel before the 89 one, with a space after the comma, while the message
  // expected below names 89 first. The list must thus be read with spaces in it, and the message
  // does not follow its order.
  setup(mm31 + "FermatFactor=54,4000,4095\n", "DisabledKernels=tolvar_barrett96_M31gs, tolvar_barrett89_M31gs\n");
  run_result r = run();
  // A skipped stage is not an error for the process: the exit status stays 0, and the summary
  // checked at the end is where the user learns which line was left and why.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "No enabled kernel for MM31 at 57 bits: DisabledKernels removes tolvar_barrett89_M31gs, "
                       "tolvar_barrett96_M31gs. Bit level skipped.\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Starting trial factoring of MM31")) << r.out;
  EXPECT_EQ(results(), "no factor for k*2^54+1 in k range: 4000 to 4095 (66-bit factors) [vorn " VORN_VERSION
                       " tolvar_barrett89_F32_63gs]\n");
  EXPECT_EQ(worktodo(), mm31);
  EXPECT_TRUE(contains(r.out,
                       "1 line of the work file \"worktodo.txt\" was not run:\n"
                       "  line 1 (no enabled kernel for its next bit level): MMFactor=31,20000000,20500000\n"))
      << r.out;
}

// A stage reached within an assignment: the bit level before it is done and
// recorded, the line keeps the skipped one, and the next line still runs.
TEST_F(E2E, DisabledKernelsALaterStageIsSkippedAfterTheEarlierOneIsRecorded) {
  // k from below 2^57 to above it: the 120-bit stage, then the 121-bit one that
  // only tolvar_barrett128_F32_63gs covers.
  setup("FermatFactor=63,144115188075755872,144115188075955872\nFermatFactor=54,4000,4095\n",
        "DisabledKernels=tolvar_barrett128_F32_63gs\n");
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "No enabled kernel for k*2^63+1 at 121 bits: DisabledKernels removes "
                       "tolvar_barrett128_F32_63gs. Bit level skipped.\n"))
      << r.out;
  // The lower end was given as 144115188075755872 but is reported as 144115188075756000, a
  // multiple of 1000. The stage limit 144115188075855871 comes from the bit level and is not
  // rounded.
  EXPECT_EQ(results(),
            "no factor for k*2^63+1 in k range: 144115188075756000 to 144115188075855871 (120-bit factors) "
            "[vorn " VORN_VERSION
            " "
            "tolvar_barrett120_F32_63gs]\n"
            "no factor for k*2^54+1 in k range: 4000 to 4095 (66-bit factors) [vorn " VORN_VERSION
            " tolvar_barrett89_F32_63gs]\n");
  // The lower end is now bit level 120, as the stage below it is done. The upper end
  // 144115188075955872 has likewise become 144115188075956000, so the line is not a plain copy of
  // the user's text.
  EXPECT_EQ(worktodo(), "FermatFactor=63,120,144115188075956000\n");
}

}  // namespace
