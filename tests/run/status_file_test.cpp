// vorn.status and vorn -status on the real binary: every rewrite read during a
// run is one whole JSON object (checked by Python's reader), its values agree
// with the progress lines, and after a stop and after a kill the file and
// -status say what happened.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <set>
#include <thread>

#include "harness.h"

namespace {

struct StatusFile : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~StatusFile() override { remove_tree(dir); }
  void setup(const std::string& worktodo) {
    write_file(dir + "/worktodo.txt", worktodo);
    write_file(dir + "/vorn.ini", fast_ini() + "CheckpointDelay=1\nGPUProgressFormat=c%c S%S E[%E]\n");
  }
  std::string status() { return read_file(dir + "/vorn.status"); }
};

// A member of the status object as written ("running", 264, null).
std::string member(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":(\"[^\"]*\"|[^,}]*)"))) return "<none>";
  std::string v = m[1].str();
  return v.size() >= 2 && v[0] == '"' ? v.substr(1, v.size() - 2) : v;
}

// The classes done of the last progress line.
int last_classes(const std::string& out) {
  static const std::regex line(R"(c *(\d+) S)");
  int last = -1;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    last = std::stoi((*it)[1].str());
  return last;
}

// Python's JSON reader on each snapshot, one a line: every member there, the
// counts in range. Prints "ok N" when all pass.
run_result check_snapshots(const std::string& dir, const std::set<std::string>& snapshots) {
  std::string all;
  for (const std::string& s : snapshots) all += s;
  write_file(dir + "/snapshots.txt", all);
  write_file(dir + "/check.py",
             "import json, sys\n"
             "keys = ['program','version','build','device','host','pid','state','work_file','stage_number',\n"
             "        'stage_count','worktype','exponent','bit_min','bit_max','k_min','k_max','classes_done',\n"
             "        'classes_needed','candidates_tested','rate','stage_eta_seconds','file_eta_seconds',\n"
             "        'factors','last_checkpoint','updated']\n"
             "lines = open(sys.argv[1]).read().splitlines()\n"
             "for line in lines:\n"
             "    o = json.loads(line)\n"
             "    assert list(o) == keys, list(o)\n"
             "    assert o['state'] in ('running', 'stopping', 'stopped'), o['state']\n"
             "    assert 0 <= o['classes_done'] <= o['classes_needed'] == 960, line\n"
             "print('ok', len(lines))\n");
  return run_in_child(dir, [&] {
    execlp("python3", "python3", "-S", "check.py", "snapshots.txt", (char*)nullptr);
    return 127;
  });
}

TEST_F(StatusFile, ThroughARunAndAStop) {
  setup("MMFactor=31,60,62\n");
  std::atomic<bool> done{false};
  std::set<std::string> snapshots;
  std::thread reader([&] {
    while (!done) {
      const std::string s = status();
      if (!s.empty()) snapshots.insert(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::string at_stage_two;
  run_result r = run_binary(dir, {}, {{"Stage 2 of 2", 0, [&] { at_stage_two = status(); }}, {"c300 S2/2 ", SIGINT}});
  done = true;
  reader.join();
  ASSERT_EQ(r.status, 0) << r.out;

  // The second stage's start: its place, its range, nothing done yet.
  EXPECT_EQ(member(at_stage_two, "state"), "running") << at_stage_two;
  EXPECT_EQ(member(at_stage_two, "stage_number") + "/" + member(at_stage_two, "stage_count"), "2/2");
  EXPECT_EQ(member(at_stage_two, "bit_min") + "-" + member(at_stage_two, "bit_max"), "61-62");
  EXPECT_EQ(member(at_stage_two, "classes_done"), "0");
  EXPECT_NE(member(at_stage_two, "file_eta_seconds"), "null");  // the first stage gave a rate

  snapshots.insert(status());
  const run_result checked = check_snapshots(dir, snapshots);
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_GE(snapshots.size(), 3u);  // both stage starts, the stop, and checkpoints between

  // After the stop: the checkpoint's classes, which are the last progress line's.
  const std::string s = status();
  const int classes = last_classes(r.out);
  const std::string percent = std::to_string(classes * 100 / 960) + " %";
  EXPECT_EQ(member(s, "state"), "stopped") << s;
  EXPECT_EQ(member(s, "classes_done"), std::to_string(classes)) << s;
  EXPECT_NE(member(s, "last_checkpoint"), "null");
  EXPECT_FALSE(file_exists(dir + "/vorn.status.tmp"));

  run_result shown = run_binary(dir, {"-status"});
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find(".: stopped at " + percent + " of stage 2 of 2\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  classes: " + std::to_string(classes) + " of 960 (" + percent + "), "), std::string::npos)
      << shown.out;
}

TEST_F(StatusFile, AfterAKill) {
  setup("MMFactor=31,60,61\n");
  run_result r = run_binary(dir, {}, {{"c500 S1/1 ", SIGKILL}});
  ASSERT_EQ(r.status, 128 + SIGKILL) << r.out;
  const std::string s = status();
  EXPECT_EQ(member(s, "state"), "running") << s;
  const int classes = std::stoi(member(s, "classes_done"));
  EXPECT_LE(classes, last_classes(r.out));

  run_result shown = run_binary(dir, {"-status", dir});
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find(dir + ": not running: its vorn (process " + member(s, "pid") + ") ended without a stop at " +
                           std::to_string(classes * 100 / 960) + " % of stage 1 of 1\n"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("resumes from the last checkpoint"), std::string::npos) << shown.out;
}

TEST_F(StatusFile, FinishedAndNothingToReport) {
  run_result empty = run_binary(dir, {"-status"});
  EXPECT_EQ(empty.status, 1) << empty.out;
  EXPECT_EQ(empty.out, ".: never started\n");

  setup("MMFactor=31,20000000,20500000\n");
  run_result before = run_binary(dir, {"-status"});  // no status file yet: the work file speaks
  EXPECT_EQ(before.status, 0) << before.out;
  EXPECT_NE(before.out.find("/worktodo.txt: 1 stage to run\n"), std::string::npos) << before.out;

  run_result r = run_binary(dir, {});
  ASSERT_EQ(r.status, 0) << r.out;
  // A used-up work file ends with a plain line after the specified message.
  EXPECT_NE(r.out.find("ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\"\n"
                       "all assignments done: 1 stage, 1 factor\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(member(status(), "state"), "finished");
  EXPECT_EQ(member(status(), "factors"), "1");
  run_result after = run_binary(dir, {"-status"});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(after.out.rfind(".: finished\n", 0), 0u) << after.out;
}

}  // namespace
