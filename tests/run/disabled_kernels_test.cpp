// DisabledKernels end to end on the real binary: the stage runs with the next
// kernel of the choice and still finds its factor; when every kernel that
// covers a stage is disabled, the stage is skipped with a message naming them,
// its line stays in the work file and the next assignment runs.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

const char* const kIni =
    "GPUSievePrimes=0\n"
    "GPUSieveSize=4\n"
    "GPUSieveProcessSize=8\n"
    "Checkpoints=1\n"
    "CheckpointDelay=30\n"
    "StopAfterFactor=0\n"
    "PrintMode=0\n"
    "TimeStampInResults=0\n";

struct DisabledKernels : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~DisabledKernels() override { remove_tree(dir); }
  run_result run(const std::string& disabled, const std::string& worktodo) {
    write_file(dir + "/vorn.ini", "DisabledKernels=" + disabled + "\n" + kIni);
    write_file(dir + "/worktodo.txt", worktodo);
    return run_binary(dir, {});
  }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(DisabledKernels, TheNextKernelOfTheChoiceFindsTheFactor) {
  run_result r = run("tolvar_barrett89_M31gs", "MMFactor=31,20000000,20500000\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "  DisabledKernels           tolvar_barrett89_M31gs\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Using GPU kernel \"tolvar_barrett96_M31gs\"\n")) << r.out;
  EXPECT_EQ(read_file(dir + "/results.txt"),
            "MM31 has a factor: 87054709261955177 [TF:56:57:vorn 0.28 tolvar_barrett96_M31gs]\n"
            "found 1 factor for MM31 in k range: 20000000 to 20500000 (57-bit factors) [vorn 0.28 "
            "tolvar_barrett96_M31gs]\n");
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), "");
}

TEST_F(DisabledKernels, AStageWithoutKernelIsSkippedAndItsLineKept) {
  const std::string mm31 = "MMFactor=31,20000000,20500000\n";
  run_result r = run("tolvar_barrett96_M31gs, tolvar_barrett89_M31gs,no_such_kernel",
                     mm31 + "FermatFactor=54,4000,4095\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "WARNING: DisabledKernels names an unknown kernel \"no_such_kernel\", ignoring it\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "No enabled kernel for MM31 at 57 bits: DisabledKernels removes tolvar_barrett89_M31gs, "
                              "tolvar_barrett96_M31gs. Bit level skipped.\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Starting trial factoring of MM31")) << r.out;
  EXPECT_EQ(read_file(dir + "/results.txt"),
            "no factor for k*2^54+1 in k range: 4000 to 4095 (66-bit factors) [vorn 0.28 tolvar_barrett89_F32_63gs]\n");
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), mm31);
}

// A stage reached within an assignment: the bit level before it is done and
// recorded, the line keeps the skipped one, and the next line still runs.
TEST_F(DisabledKernels, ALaterStageIsSkippedAfterTheEarlierOneIsRecorded) {
  // k from below 2^57 to above it: the 120-bit stage, then the 121-bit one that
  // only tolvar_barrett128_F32_63gs covers.
  run_result r = run("tolvar_barrett128_F32_63gs",
                     "FermatFactor=63,144115188075755872,144115188075955872\nFermatFactor=54,4000,4095\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "No enabled kernel for k*2^63+1 at 121 bits: DisabledKernels removes "
                              "tolvar_barrett128_F32_63gs. Bit level skipped.\n"))
      << r.out;
  EXPECT_EQ(read_file(dir + "/results.txt"),
            "no factor for k*2^63+1 in k range: 144115188075756000 to 144115188075855871 (120-bit factors) [vorn 0.28 "
            "tolvar_barrett120_F32_63gs]\n"
            "no factor for k*2^54+1 in k range: 4000 to 4095 (66-bit factors) [vorn 0.28 tolvar_barrett89_F32_63gs]\n");
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), "FermatFactor=63,120,144115188075956000\n");
}

}  // namespace
