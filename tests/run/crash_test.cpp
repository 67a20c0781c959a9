// Crash safety: the process is killed with SIGKILL at random moments during a
// run with frequent checkpoints and work-file rewrites. After every kill the
// work file holds a state the program could have written, the checkpoints are
// whole or absent, no line left the work file before its result reached
// results.txt and results.jsonl (every line of which is whole with its checksum
// right and lists every factor it counts), and the reruns end with the same
// results as an unbroken run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "common/seed.h"
#include "harness.h"
#include "report/version.h"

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

// Starts the binary in dir (on the first cpus CPUs it may use when cpus is not
// zero, so that its speed does not grow with the machine's size) and returns
// its process id.
pid_t start_binary(const std::string& dir, int cpus) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    cpu_set_t set;
    if (cpus > 0 && sched_getaffinity(0, sizeof set, &set) == 0) {
      cpu_set_t first;
      CPU_ZERO(&first);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; cpu++)
        if (CPU_ISSET(cpu, &set)) {
          CPU_SET(cpu, &first);
          taken++;
        }
      if (sched_setaffinity(0, sizeof first, &first) != 0) _exit(125);
    }
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    execl(VORN_BINARY, VORN_BINARY, (char*)nullptr);
    _exit(127);
  }
  return pid;
}

// Starts the binary in dir and kills it after delay_us, or waits for it when
// delay_us is negative. Returns true when the process ran to its end.
bool run_and_kill(const std::string& dir, long delay_us) {
  const pid_t pid = start_binary(dir, 0);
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

// Kills inside long classes. MM31's factor 178021379228511215367151 (k =
// 41448832329225) lies in the last of the sieve windows of class 0 of this k
// range; StopAfterFactor=2 ends the stage after that class. The class takes
// seconds (twenty windows on one CPU; under the sanitizers, which are about a
// hundred times slower, two windows of fewer candidates on two CPUs: on all of
// a large machine's CPUs the class would end before its first checkpoint), so
// with CheckpointDelay=0 checkpoints come within it, at window boundaries, a
// second apart; each run is killed soon after it wrote one. A pass sees fewer
// kills the faster the machine, so passes go on until enough kills have been
// seen, within a bound.
TEST(Crash, KillsInsideLongClassesKeepTheResult) {
  // What a kill leaves on disk does not depend on the order of a block's threads.
  const char* order = std::getenv("VORN_THREAD_ORDER");
  if (order != nullptr && *order != '\0') GTEST_SKIP() << "run once, in the default thread order";
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kTarget = 1;
  constexpr uint64_t kWindows = 2;
  constexpr int kCpus = 2;
  const std::string sieve_primes = "82486";  // fewer candidates: a window takes seconds here
#else
  constexpr int kTarget = 4;
  constexpr uint64_t kWindows = 20;
  constexpr int kCpus = 1;
  const std::string sieve_primes = "0";
#endif
  const uint64_t window = 4194304, k_lo = 41448832329225ull - 4620 * ((kWindows - 1) * window + 1000);
  const uint64_t k_hi = k_lo + 4620 * kWindows * window - 1;
  const std::string line = "MMFactor=31," + std::to_string(k_lo) + "," + std::to_string(k_hi) + "\n";
  const std::string ini = "GPUSievePrimes=" + sieve_primes +
                          "\nGPUSieveSize=4\nGPUSieveProcessSize=8\nCheckpoints=1\nCheckpointDelay=0\n"
                          "StopAfterFactor=2\nPrintMode=0\nTimeStampInResults=0\n";
  const std::set<std::string> expected = {"MM31 has a factor: 178021379228511215367151 [TF:77:78*:vorn " VORN_VERSION
                                          " tolvar_barrett89_M31gs]",
                                          "found 1 factor for MM31 in k range: " + std::to_string(k_lo) + " to " +
                                              std::to_string(k_hi) +
                                              " (78-bit factors) (partially tested) [vorn " VORN_VERSION
                                              " tolvar_barrett89_M31gs]"};
  std::mt19937 rng(test_seed(20270104));
  int kills = 0, within = 0, passes = 0;
  for (; passes < 8 && kills < kTarget; passes++) {
    std::string dir = make_scratch_dir();
    write_file(dir + "/worktodo.txt", line);
    write_file(dir + "/vorn.ini", ini);
    std::string last_checkpoint;
    for (int round = 0; round < 20 && kills < kTarget; round++) {
      const pid_t pid = start_binary(dir, kCpus);
      // Waits for a checkpoint this run wrote, or for the run's end.
      int status = 0;
      bool ended = false;
      for (int polls = 0; polls < 60000 && !ended; polls++) {
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        const auto names = checkpoint_files(dir);
        if (!names.empty() && read_file(dir + "/" + names[0]) != last_checkpoint) break;
        usleep(1000);
      }
      if (ended) break;
      usleep((useconds_t)(rng() % 200000));
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      if (WIFEXITED(status)) break;
      kills++;
      // The checkpoint is gone only once the stage's result is recorded.
      const auto names = checkpoint_files(dir);
      const std::string work = read_file(dir + "/worktodo.txt");
      ASSERT_LE(names.size(), 1u);
      if (names.empty()) {
        EXPECT_EQ(lines_of(read_file(dir + "/results.txt")), expected);
      } else {
        last_checkpoint = read_file(dir + "/" + names[0]);
        ASSERT_TRUE(checkpoint_whole(last_checkpoint)) << last_checkpoint;
        if (last_checkpoint.find(VORN_VERSION "w: -1 ") != std::string::npos) within++;
        ASSERT_EQ(work, line);
      }
      ASSERT_TRUE(work == line || work.empty()) << work;
      ASSERT_GE(jsonl_stages(dir + "/results.jsonl"), 0) << read_file(dir + "/results.jsonl");
      for (const std::string& l : lines_of(read_file(dir + "/results.txt"))) ASSERT_TRUE(expected.count(l)) << l;
      if (work.empty()) break;
    }
    ASSERT_TRUE(run_and_kill(dir, -1));
    EXPECT_EQ(read_file(dir + "/worktodo.txt"), "");
    EXPECT_EQ(lines_of(read_file(dir + "/results.txt")), expected);
    EXPECT_GE(jsonl_stages(dir + "/results.jsonl"), 1) << read_file(dir + "/results.jsonl");
    EXPECT_TRUE(checkpoint_files(dir).empty());
    remove_tree(dir);
  }
  std::printf("[ crash    ] %d kills inside a long class in %d passes, %d with the class in progress checkpointed\n",
              kills, passes, within);
  EXPECT_GE(kills, kTarget);
  EXPECT_GT(within, 0);
}

}  // namespace
