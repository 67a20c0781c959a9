// Crash safety: the process is killed with SIGKILL at random moments during a
// run with frequent checkpoints and work-file rewrites. After every kill the
// work file holds a state the program could have written, the checkpoints are
// whole or absent, no line left the work file before its result reached
// results.txt and results.jsonl (every line of which is whole with its checksum
// right and lists every factor it counts), and the reruns end with the same
// results as an unbroken run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "common/seed.h"
#include "harness.h"

namespace {

const char* const kIni =
    "GPUSievePrimes=0\nGPUSieveSize=4\nGPUSieveProcessSize=8\nCheckpoints=1\nCheckpointDelay=0\n"
    "StopAfterFactor=0\nPrintMode=0\nTimeStampInResults=0\n";

// One-stage lines, so every state of the work file is a suffix of this list.
const std::vector<std::string> kLines = {
    "FermatFactor=54,4100,4300",     "MMFactor=31,20269000,20270000",           "FermatFactor=54,4301,6000",
    "MMFactor=31,30000000,30005000", "FermatFactor=36,25709319000,25709320000", "FermatFactor=54,6001,8000",
};

std::string joined(size_t from) {
  std::string s;
  for (size_t i = from; i < kLines.size(); i++) s += kLines[i] + "\n";
  return s;
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.insert(line);
  return out;
}

// The stages in results.jsonl, as its reader counts them after checking every
// line; -1 when a line fails or a factor is counted but not listed. The reader
// runs only when the file changed.
int jsonl_stages(const std::string& path) {
  static std::string last_content;
  static int last_count = 0;
  if (!file_exists(path)) return 0;
  const std::string content = read_file(path);
  if (content.empty()) return 0;
  if (content == last_content) return last_count;
  const run_result r = read_results_jsonl(path);
  std::smatch m;
  if (r.status != 0 || !std::regex_search(r.out, m, std::regex("\nstages: ([0-9]+) ")) ||
      r.out.find("counted but not listed") != std::string::npos)
    return -1;
  last_content = content;
  last_count = std::stoi(m[1]);
  return last_count;
}

// A whole checkpoint of the current format with its checksum right.
bool checkpoint_whole(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m,
                        std::regex("([0-9]+ [0-9]+ [0-9]+ [0-9]+ [0-9]+ 4620 0\\.28w: -?[0-9]+ [0-9]+ [0-9]+ [0-9]+"
                                   "( [0-9]+(/[0-9]+)?)*) ([0-9A-F]{8})")))
    return false;
  return std::stoul(m[4], nullptr, 16) == crc32_msb(m[1]);
}

// Starts the binary in dir and kills it after delay_us, or waits for it when
// delay_us is negative. Returns true when the process ran to its end.
bool run_and_kill(const std::string& dir, long delay_us) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execl(VORN_BINARY, VORN_BINARY, (char*)nullptr);
    _exit(127);
  }
  if (delay_us >= 0) {
    usleep((useconds_t)delay_us);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status);
}

// Under the sanitizers every run is many times slower; fewer kills are enough
// there. A pass ends when its work file is empty, so how many kills one pass
// sees depends on the machine's speed and load: passes go on until enough
// kills have been seen, within a bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kTargetKills = 10;
#else
constexpr int kTargetKills = 30;
#endif
constexpr int kKillsPerPass = 15;
constexpr int kMaxPasses = 6;

TEST(Crash, KillsLeaveConsistentFiles) {
  // The unbroken run gives the reference results and its duration.
  std::string ref = make_scratch_dir();
  write_file(ref + "/worktodo.txt", joined(0));
  write_file(ref + "/vorn.ini", kIni);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_and_kill(ref, -1));
  long total_us =
      (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  const std::set<std::string> expected = lines_of(read_file(ref + "/results.txt"));
  ASSERT_EQ(read_file(ref + "/worktodo.txt"), "");
  remove_tree(ref);

  std::mt19937 rng(test_seed(20261221));
  int kills = 0;
  // Kills fall within the first half of a stage's time, so that even when
  // later runs are faster than the reference run a pass sees many of them.
  const unsigned long kill_window_us = (unsigned long)(total_us / (2 * kLines.size()) + 1);
  int passes = 0;
  for (; passes < kMaxPasses && kills < kTargetKills; passes++) {
    std::string dir = make_scratch_dir();
    write_file(dir + "/worktodo.txt", joined(0));
    write_file(dir + "/vorn.ini", kIni);
    const int kills_before = kills;
    for (int round = 0; round < 400 && kills - kills_before < kKillsPerPass; round++) {
      bool finished = run_and_kill(dir, (long)(rng() % kill_window_us));
      if (!finished) kills++;
      std::string work = read_file(dir + "/worktodo.txt");
      size_t state = kLines.size() + 1;
      for (size_t i = 0; i <= kLines.size(); i++)
        if (work == joined(i)) state = i;
      ASSERT_LE(state, kLines.size()) << "work file after kill " << kills << ":\n" << work;
      for (const std::string& name : checkpoint_files(dir)) {
        const std::string path = dir + "/" + name;
        ASSERT_TRUE(checkpoint_whole(read_file(path))) << name << ": " << read_file(path);
      }
      // Every line gone from the work file has its stage result in results.txt.
      std::string results = read_file(dir + "/results.txt");
      size_t result_lines = 0;
      for (const std::string& line : lines_of(results))
        if (line.rfind("found ", 0) == 0 || line.rfind("no factor", 0) == 0) result_lines++;
      ASSERT_GE(result_lines, state) << results;
      const int stages = jsonl_stages(dir + "/results.jsonl");
      ASSERT_GE(stages, (int)state) << read_file(dir + "/results.jsonl");
      if (work.empty()) break;
    }
    // Finish whatever is left without interruption.
    ASSERT_TRUE(run_and_kill(dir, -1));
    EXPECT_EQ(read_file(dir + "/worktodo.txt"), "");
    EXPECT_EQ(lines_of(read_file(dir + "/results.txt")), expected);
    EXPECT_GE(jsonl_stages(dir + "/results.jsonl"), (int)kLines.size());
    remove_tree(dir);
  }
  std::printf("[ crash    ] %d kills with SIGKILL in %d passes; an unbroken run takes %ld ms\n", kills, passes,
              total_us / 1000);
  EXPECT_GE(kills, kTargetKills);
}

}  // namespace
