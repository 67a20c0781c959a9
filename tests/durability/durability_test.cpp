// The work-file rewrite, the checkpoint and the results append when a sync, rename,
// write or close fails: the old file stays as it was and the failure is reported the
// way each of them reports it. Also the order that makes them durable: the new file is
// synced before it takes the old one's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "common/temp_dir.h"
#include "fault_injection.h"
#include "files/checkpoint.h"
#include "files/worktodo.h"
#include "report/results.h"
#include "run/mystuff.h"

namespace {

const char kWork[] = "MMFactor=31,60,61\nMMFactor=61,81,82\n";
const char kOldResults[] = "no factor for MM31 in an earlier stage\n";

struct fault_case {
  const char* name;
  fault_kind fault;
};
void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

const fault_case kFaults[] = {{"sync", fault_kind::sync},
                              {"rename", fault_kind::rename},
                              {"write", fault_kind::write},
                              {"close", fault_kind::close}};

class FailingCall : public TempDirTest, public ::testing::WithParamInterface<fault_case> {
 protected:
  void TearDown() override {
    fault_disarm();
    TempDirTest::TearDown();
  }
  // Runs call with the case's fault armed, returning what it printed.
  std::string with_fault(const std::function<void()>& call) {
    return captured_stdout([&] {
      fault_arm(GetParam().fault);
      call();
      fault_disarm();
    });
  }
};

// clear_assignment answers 4 when the new content cannot be made durable and 6 when it
// cannot take the work file's name; the caller prints the matching message.
TEST_P(FailingCall, WorkFileRewriteKeepsTheOldWorkFile) {
  write_file("worktodo.txt", kWork);
  int r = -1;
  with_fault([&] { r = clear_assignment("worktodo.txt", {0, 31, 60, 61, 0, 0}, 0); });
  EXPECT_EQ(r, GetParam().fault == fault_kind::rename ? 6 : 4);
  EXPECT_EQ(read_file("worktodo.txt"), kWork);
  // the same rewrite without the fault goes through
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 31, 60, 61, 0, 0}, 0), 0);
  EXPECT_EQ(read_file("worktodo.txt"), "MMFactor=61,81,82\n");
}

TEST_P(FailingCall, CheckpointKeepsTheOldCheckpoint) {
  const stage_t stage{0, 31, 60, 61, 0, 0};
  checkpoint_state_t state;
  state.last_class = 17;
  checkpoint_write(stage, state);
  const std::string out = with_fault([&] {
    checkpoint_state_t later;
    later.last_class = 18;
    later.factors = 1;
    later.listed.push_back({"1152921504606846977", 0});
    checkpoint_write(stage, later);
  });
  EXPECT_EQ(out, "WARNING, could not write checkpoint file \"M31_60_61.ckp\"\n");
  checkpoint_state_t back;
  EXPECT_EQ(checkpoint_read(stage, 0, &back), 1);
  EXPECT_EQ(back.last_class, 17);
  EXPECT_EQ(back.factors, 0);
  EXPECT_TRUE(back.listed.empty());
  EXPECT_FALSE(file_exists("M31_60_61.ckp.tmp"));
}

// The results file is only appended to: the old lines stay whatever fails, a line
// that may not have reached the disk is cut off again, and the error says that the
// work file keeps the stage.
TEST_P(FailingCall, ResultsAppendKeepsTheOldResults) {
  write_file("results.txt", kOldResults);
  static mystuff_t m;
  run_state(&m, stage_t{0, 31, 60, 61, 0, 0});
  m.settings.results_json = 0;  // results.txt alone
  std::strcpy(m.kernel_name, "tolvar_barrett89_M31gs");
  const std::string out = with_fault([] { print_result_line(&m, 0); });
  EXPECT_EQ(out.rfind("no factor for MM31 in k range: ", 0), 0u) << out;  // the console still has it
  const std::string error = "ERROR: can't append to \"results.txt\" (";
  const bool renames = GetParam().fault == fault_kind::rename;  // an append renames nothing
  EXPECT_EQ(out.find(error) != std::string::npos, !renames) << out;
  EXPECT_EQ(out.find("the work file keeps this stage") != std::string::npos, !renames) << out;
  if (renames) {
    EXPECT_EQ(read_file("results.txt").rfind(kOldResults, 0), 0u);
    EXPECT_GT(read_file("results.txt").size(), sizeof kOldResults);
  } else {
    EXPECT_EQ(read_file("results.txt"), kOldResults);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingCall, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<fault_case>& info) { return std::string(info.param.name); });

using DurableOrder = TempDirTest;

bool before(const std::vector<std::string>& log, const std::string& first, const std::string& second) {
  const auto a = std::find(log.begin(), log.end(), first), b = std::find(log.begin(), log.end(), second);
  return a != log.end() && b != log.end() && a < b;
}

std::string joined(const std::vector<std::string>& log) {
  std::string s;
  for (const auto& line : log) s += line + "; ";
  return s;
}

// A rename can reach the disk before the data of the file renamed: without the sync in
// between, a power cut could leave an empty work file or checkpoint.
TEST_F(DurableOrder, NewContentIsSyncedBeforeItReplacesTheOld) {
  write_file("worktodo.txt", kWork);
  fault_log_start();
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 31, 60, 61, 0, 0}, 82), 0);
  std::vector<std::string> log = fault_log_stop();
  EXPECT_TRUE(before(log, "sync __worktodo__.tmp", "rename __worktodo__.tmp worktodo.txt")) << joined(log);

  fault_log_start();
  checkpoint_state_t state;
  state.last_class = 17;
  checkpoint_write({0, 31, 60, 61, 0, 0}, state);
  log = fault_log_stop();
  EXPECT_TRUE(before(log, "sync M31_60_61.ckp.tmp", "rename M31_60_61.ckp.tmp M31_60_61.ckp")) << joined(log);
}

TEST_F(DurableOrder, ResultsAppendIsSynced) {
  static mystuff_t m;
  run_state(&m, stage_t{0, 31, 60, 61, 0, 0});
  m.settings.results_json = 0;  // results.txt alone
  fault_log_start();
  captured_stdout([] { print_factor(&m, 0, "295257526626031"); });
  captured_stdout([] { print_result_line(&m, 1); });
  const std::vector<std::string> log = fault_log_stop();
  EXPECT_EQ(std::count(log.begin(), log.end(), "sync results.txt"), 2) << joined(log);
}

}  // namespace
