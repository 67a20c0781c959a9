// The real binary in the situations people really run it in: twice in one
// directory, beside a manager that edits the work file and holds its lock
// file, in a directory or on a results file it cannot write, with a work file
// that is a link, a FIFO or a directory, and with links planted under the
// names of its temporary files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "harness.h"
#include "report/version.h"

namespace {

// StopAfterFactor=0 lets a stage that finds a factor go on to its result line, and
// TimeStampInResults=0 keeps time stamps out of the results, which the tests compare as whole
// files.
const char* const kIni =
    "GPUSievePrimes=0\nGPUSieveSize=4\nGPUSieveProcessSize=8\nCheckpoints=1\nCheckpointDelay=30\n"
    "StopAfterFactor=0\nPrintMode=0\nTimeStampInResults=0\n";

// The range makes a single stage: a factor of MM31 is 2*k*M31+1, and both bounds lie between 2^24
// (16777216) and 2^25 (33554432), so each candidate has 57 bits and one result line is due.
const char* const kLine = "MMFactor=31,30000000,30100000\n";
// It carries its own line feed, so a results file holding just this stage equals it byte for byte.
const char* const kResult = "no factor for MM31 in k range: 30000000 to 30100000 (57-bit factors) [vorn " VORN_VERSION
                            " tolvar_barrett89_M31gs]\n";

// The search moves on by one character, not by the length of part, so overlapping matches count
// too: "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Counts finished stages. Lines such as "MM31 has a factor: ..." begin with neither prefix, so a
// stage with factors still counts once, by its "found ..." line.
size_t result_lines(const std::string& results) {
  std::istringstream in(results);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind("no factor", 0) == 0 || line.rfind("found ", 0) == 0;
  return n;
}

// The expected messages name the directory with links resolved, so the scratch path goes through
// realpath first; if that fails, the path is used as given.
std::string real_dir(const std::string& dir) {
  char resolved[PATH_MAX];
  return realpath(dir.c_str(), resolved) != nullptr ? resolved : dir;
}

struct Hostile : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~Hostile() override {
    chmod(dir.c_str(), 0755);  // so that it can be removed
    remove_tree(dir);
  }
  // Writes just the two input files. A test that calls it in a loop must itself remove the results
  // and lock files of the round before.
  void setup(const std::string& worktodo) {
    write_file(dir + "/worktodo.txt", worktodo);
    write_file(dir + "/vorn.ini", kIni);
  }
  std::string path(const std::string& name) { return dir + "/" + name; }
  // A lock that is wrongly waited for shows up as a timeout, so tests around locks pass a shorter
  // one.
  run_result run(const std::vector<signal_step>& steps = {}, int timeout_seconds = 300) {
    return run_binary(dir, {}, steps, timeout_seconds);
  }
};

TEST_F(Hostile, SecondVornInTheSameDirectoryIsRefused) {
  // The first vorn is held at the work file's lock file, so that it surely
  // runs while the second one starts.
  setup(kLine);
  // The id is that of this test process, which is alive throughout, so the lock counts as held and
  // is not taken over as stale.
  write_file(path("worktodo.txt.lck"), std::to_string(getpid()) + "\n");
  // Status -1 makes the check for status 1 below fail if the action never runs.
  run_result second{-1, ""};
  std::string holder;
  run_result first = run({{"waiting until", 0, [&] {
                             // The order matters: the holder's id is read and the second run ends
                             // while the first still waits. Removing the lock file earlier would
                             // let the first finish, and the second could then start normally.
                             holder = read_file(path("vorn.lock"));
                             second = run_binary(dir, {});
                             unlink(path("worktodo.txt.lck").c_str());
                           }}});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(second.status, 1) << second.out;
  // pop_back on an empty string is undefined, so an empty lock file has to end the test here.
  ASSERT_FALSE(holder.empty());
  holder.pop_back();  // the line feed
  EXPECT_TRUE(contains(second.out, "ERROR: another vorn (process " + holder + ") is already running in \"" +
                                       real_dir(dir) + "\"; only one vorn may work in a directory\n"))
      << second.out;
  // Refused before the work file is read.
  EXPECT_FALSE(contains(second.out, "got assignment")) << second.out;
  // The refusal comes even before the options are printed.
  EXPECT_FALSE(contains(second.out, "Runtime options")) << second.out;
  EXPECT_EQ(read_file(path("results.txt")), kResult);
  EXPECT_EQ(read_file(path("worktodo.txt")), "");
}

// A manager process that appends comment lines, each under the lock convention.
pid_t start_manager(const std::string& dir, int lines) {
  const pid_t pid = fork();
  // The parent leaves here with the child's id, or with -1 if fork failed, which the caller
  // checks.
  if (pid != 0) return pid;
  const std::string work = dir + "/worktodo.txt", lock = work + ".lck";
  for (int i = 0; i < lines; i++) {
    // O_CREAT with O_EXCL fails while the lock file exists, so creating it is what takes the lock;
    // the loop tries again every millisecond.
    int fd;
    while ((fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) < 0) usleep(1000);
    const std::string pid_text = std::to_string(getpid()) + "\n";
    if (write(fd, pid_text.data(), pid_text.size()) < 0) _exit(2);
    close(fd);
    // The work file is opened anew in each round and only under the lock: a descriptor kept from
    // an earlier round could lead to a file that a rewrite has since replaced.
    const int out = open(work.c_str(), O_WRONLY | O_APPEND);
    const std::string line = "// manager line " + std::to_string(i) + "\n";
    // A short write counts as a failure too. The exit status, 3 here and 2 for the lock file,
    // tells the test which step failed.
    if (out < 0 || write(out, line.data(), line.size()) != (ssize_t)line.size()) _exit(3);
    close(out);
    unlink(lock.c_str());
    // The pause with the lock released gives vorn a chance to take it between two lines.
    usleep(2000);
  }
  // _exit keeps the forked child from running the test program's exit handlers and from flushing
  // its copied output buffers a second time.
  _exit(0);
}

// Six one-stage assignments make vorn rewrite the work file repeatedly while the manager appends
// to it. The Fermat ranges stay between 2^12 (4096) and 2^13 (8192), so none of them splits into
// two bit levels.
TEST_F(Hostile, LinesAppendedDuringTheRunAreKept) {
  const std::vector<std::string> assignments = {"FermatFactor=54,4100,4300", "MMFactor=31,30000000,30005000",
                                                "FermatFactor=54,4301,6000", "MMFactor=31,30005001,30010000",
                                                "FermatFactor=54,6001,8000", "MMFactor=31,30010001,30015000"};
  std::string work;
  for (const std::string& a : assignments) work += a + "\n";
  setup(work);
  constexpr int kLines = 300;
  pid_t manager = -1;
  // The action runs in the test process, which makes the manager its child, so that waitpid below
  // can collect it.
  run_result r = run({{"Starting trial factoring", 0, [&] { manager = start_manager(dir, kLines); }}});
  int status = -1;
  // With -1, waitpid would wait for any child instead of the manager, so a failed fork must stop
  // the test first.
  ASSERT_GT(manager, 0);
  // The manager may go on appending after vorn has ended; the work file is complete only once it
  // has exited.
  waitpid(manager, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string work_after = read_file(path("worktodo.txt"));
  std::string lost;
  for (int i = 0; i < kLines; i++) {
    const std::string number = std::to_string(i);
    if (!contains(work_after, "// manager line " + number + "\n")) lost += ' ' + number;
  }
  EXPECT_EQ(lost, "") << "manager lines lost";
  // Exactly 300 line feeds means that every assignment line is gone and no manager line was
  // written twice.
  EXPECT_EQ(count(work_after, "\n"), (size_t)kLines) << work_after;
  EXPECT_EQ(result_lines(read_file(path("results.txt"))), assignments.size());
  EXPECT_FALSE(file_exists(path("worktodo.txt.lck")));
}

// Sets both the access and the modification time back by the given seconds from now.
void age_file(const std::string& name, int seconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  utimes(name.c_str(), times);
}

TEST_F(Hostile, HeldLockFileIsWaitedFor) {
  // The manager takes the lock while the stage runs and gives it up a while
  // after vorn has said that it waits; the rewrite comes only then.
  setup(std::string(kLine) + "// next\n");
  const std::string lock = path("worktodo.txt.lck");
  std::string work_while_waiting, results_while_waiting;
  // The lock appears only once the stage has started, so vorn gets past its start-up reading of
  // the work file and meets the lock when it wants to record the stage.
  run_result r = run({{"Starting trial factoring", 0, [&] { write_file(lock, std::to_string(getpid()) + "\n"); }},
                      {"waiting until", 0, [&] {
                         // For 1.5 seconds vorn must leave the work file alone; the copies taken
                         // next would show a rewrite made in spite of the lock.
                         usleep(1500000);
                         work_while_waiting = read_file(path("worktodo.txt"));
                         results_while_waiting = read_file(path("results.txt"));
                         unlink(lock.c_str());
                       }}});
  EXPECT_EQ(r.status, 0) << r.out;
  // The message is due once, however long the wait lasts.
  EXPECT_EQ(count(r.out, "the work file \"worktodo.txt\" is in use by process " + std::to_string(getpid()) +
                             "; waiting until it removes \"worktodo.txt.lck\"\n"),
            1u)
      << r.out;
  EXPECT_EQ(work_while_waiting, std::string(kLine) + "// next\n");
  // The result is appended before the wait for the lock, so it is already on disk while the
  // assignment is still in the work file.
  EXPECT_EQ(results_while_waiting, kResult);
  EXPECT_EQ(read_file(path("worktodo.txt")), "// next\n");
  EXPECT_FALSE(file_exists(lock));
}

TEST_F(Hostile, StaleLockFilesAreTakenOver) {
  // The child ends at once and waitpid reaps it. Unreaped, it would remain as a zombie whose id
  // still names an existing process.
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  struct stale_case {
    const char* name;
    std::string content;
    int age_seconds;
    std::string reason;
  };
  const stale_case cases[] = {
      {"a process that ended", std::to_string(ended) + "\n", 0, "process " + std::to_string(ended) + " no longer runs"},
      {"empty and older than ten minutes", "", 11 * 60, "it holds no process id and is older than ten minutes"},
  };
  for (const stale_case& c : cases) {
    SCOPED_TRACE(c.name);
    setup(kLine);
    write_file(path("worktodo.txt.lck"), c.content);
    // The age is set after the write, since writing sets the modification time to now. 11 * 60 is
    // 660 seconds, just past the ten-minute limit of 600.
    if (c.age_seconds > 0) age_file(path("worktodo.txt.lck"), c.age_seconds);
    run_result r = run({}, 60);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "WARNING: took over the stale lock file \"worktodo.txt.lck\": " + c.reason + "\n"))
        << r.out;
    EXPECT_EQ(read_file(path("worktodo.txt")), "");
    EXPECT_FALSE(file_exists(path("worktodo.txt.lck")));
    // A result left here would be the last one in the file when the next case runs the same stage,
    // and vorn treats a stage whose result is already there differently.
    std::remove(path("results.txt").c_str());
  }
}

// Here the lock is held from the start, so the signal arrives before any stage has run: vorn exits
// with status 0 and leaves both the work file and the lock file as they were.
TEST_F(Hostile, StopWhileWaitingForTheLock) {
  setup(kLine);
  const std::string lock_content = std::to_string(getpid()) + "\n";
  write_file(path("worktodo.txt.lck"), lock_content);
  run_result r = run({{"waiting until", SIGTERM}}, 60);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "received signal \"SIGTERM\"")) << r.out;
  EXPECT_FALSE(contains(r.out, "Starting trial factoring")) << r.out;
  EXPECT_EQ(read_file(path("worktodo.txt.lck")), lock_content);  // not vorn's to remove
  EXPECT_EQ(read_file(path("worktodo.txt")), kLine);
}

TEST_F(Hostile, StopWhileWaitingToRecordAFinishedStage) {
  // The stage's result is in results.txt: the first signal lets vorn wait on
  // and record it, so that the stage is not run again.
  setup(std::string(kLine) + "// next\n");
  const std::string lock = path("worktodo.txt.lck");
  // The steps run in this order: take the lock during the stage, send the signal during the wait,
  // and release the lock only after vorn has said that it will still record the stage.
  run_result r = run({{"Starting trial factoring", 0, [&] { write_file(lock, std::to_string(getpid()) + "\n"); }},
                      {"waiting until", SIGTERM},
                      {"vorn records the finished stage in \"worktodo.txt\" once \"worktodo.txt.lck\" is removed", 0,
                       [&] { unlink(lock.c_str()); }}},
                     60);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(path("worktodo.txt")), "// next\n");
  EXPECT_EQ(read_file(path("results.txt")), kResult);
  EXPECT_TRUE(contains(r.out, "received signal \"SIGTERM\"")) << r.out;
}

// Cases refused at start: exit status 1, nothing run, nothing changed.
struct refused_case {
  const char* name;
  // Runs after setup and the change of owner, so it may replace the prepared files or take
  // permissions away.
  std::function<void(const std::string& dir)> prepare;
  std::string message;  // "<dir>" stands for the scratch directory
  // Set where the refusal rests on file modes, which do not hold for root; such a case runs as the
  // unprivileged user.
  bool needs_permissions;
};
// GoogleTest finds this by overload and prints the case's name instead of its raw bytes.
void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

// Hostile already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Refused : public Hostile, public ::testing::WithParamInterface<refused_case> {};

TEST_P(Refused, AtStartWithStatusOne) {
  const refused_case& c = GetParam();
  setup(kLine);
  write_file(path("results.txt"), "an earlier result\n");
  const unsigned uid = unprivileged_uid();
  if (geteuid() == 0) {
    // The unprivileged user must own the directory and the files, or other cases would be refused
    // for the wrong reason. The empty name stands for the directory itself.
    for (const char* name : {"", "/worktodo.txt", "/vorn.ini", "/results.txt"}) {
      ASSERT_EQ(chown((dir + name).c_str(), uid, uid), 0);
    }
  }
  c.prepare(dir);
  run_result r = c.needs_permissions ? run_binary_unprivileged(dir, {}) : run_binary(dir, {}, {}, 60);
  if (r.status == 125) GTEST_SKIP() << "running as root and unable to drop privileges";
  EXPECT_EQ(r.status, 1) << r.out;
  std::string message = c.message;
  const size_t at = message.find("<dir>");
  // 5 is the length of "<dir>".
  if (at != std::string::npos) message.replace(at, 5, real_dir(dir));
  EXPECT_TRUE(contains(r.out, message)) << r.out;
  EXPECT_FALSE(contains(r.out, "got assignment")) << r.out;
  chmod(dir.c_str(), 0755);
  chmod(path("results.txt").c_str(), 0644);
  struct stat st;
  // stat follows links, so a work file linked to /dev/zero shows as a character device and is not
  // read, which would never end; a FIFO or directory is passed over likewise.
  if (stat(path("results.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_EQ(read_file(path("results.txt")), "an earlier result\n");
  }
  if (stat(path("worktodo.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_EQ(read_file(path("worktodo.txt")), kLine);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        refused_case{"read_only_directory", [](const std::string& d) { chmod(d.c_str(), 0555); },
                     "ERROR: can't open the lock file \"vorn.lock\" in \"<dir>\": Permission denied\n", true},
        // A lock file left by an earlier run: the start-up check finds the directory read-only.
        refused_case{"read_only_directory_with_lock_file",
                     [](const std::string& d) {
                       const std::string lock = d + "/vorn.lock";
                       write_file(lock, "");
                       // When the tests run as root, this file belongs to root, as it is made
                       // after the change of owner. Mode 0666 lets the unprivileged user open it,
                       // so that the run gets past the lock to the directory check.
                       chmod(lock.c_str(), 0666);
                       chmod(d.c_str(), 0555);
                     },
                     "ERROR: can't create a file in \"<dir>\" (the directory of the work file, the checkpoints, "
                     "\"results.txt\", \"results.jsonl\"): Permission denied\n",
                     true},
        refused_case{"read_only_results_file", [](const std::string& d) { chmod((d + "/results.txt").c_str(), 0444); },
                     "ERROR: can't append to \"results.txt\": Permission denied\n", true},
        refused_case{"results file is a directory",
                     [](const std::string& d) {
                       std::remove((d + "/results.txt").c_str());
                       mkdir((d + "/results.txt").c_str(), 0755);
                     },
                     "ERROR: \"results.txt\" is a directory, not a regular file\n", false},
        refused_case{"work_file_fifo",
                     [](const std::string& d) {
                       // Opening a FIFO for reading normally blocks until a writer comes, so vorn
                       // has to look at the file type first; otherwise the run would hit its
                       // 60-second timeout.
                       std::remove((d + "/worktodo.txt").c_str());
                       mkfifo((d + "/worktodo.txt").c_str(), 0644);
                     },
                     "ERROR: the work file \"worktodo.txt\" is a FIFO, not a regular file\n", false},
        refused_case{"work_file_directory",
                     [](const std::string& d) {
                       std::remove((d + "/worktodo.txt").c_str());
                       mkdir((d + "/worktodo.txt").c_str(), 0755);
                     },
                     "ERROR: the work file \"worktodo.txt\" is a directory, not a regular file\n", false},
        refused_case{"work_file_link_to_dev_zero",
                     [](const std::string& d) {
                       // The expected message names the type of the link's target, so the check
                       // must follow the link.
                       std::remove((d + "/worktodo.txt").c_str());
                       symlink("/dev/zero", (d + "/worktodo.txt").c_str());
                     },
                     "ERROR: the work file \"worktodo.txt\" is a character device, not a regular file\n", false}),
    [](const ::testing::TestParamInfo<refused_case>& info) {
      std::string name = info.param.name;
      // GoogleTest test names may not contain spaces: "results file is a directory" becomes
      // "results_file_is_a_directory".
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST_F(Hostile, LinkedWorkFileStaysALink) {
  setup("");
  ASSERT_EQ(mkdir(path("assignments").c_str(), 0755), 0);
  const std::string target = path("assignments/mm31.txt");
  write_file(target, std::string(kLine) + "// keep\n");
  // An unusual mode, so that a rewrite which created the file with default permissions would be
  // noticed below.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::remove(path("worktodo.txt").c_str());
  // A relative target is resolved from the link's own directory, not from where the test runs.
  ASSERT_EQ(symlink("assignments/mm31.txt", path("worktodo.txt").c_str()), 0);
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat st;
  // lstat looks at the link itself; stat would report the target and could not tell whether the
  // link had been replaced by a file.
  ASSERT_EQ(lstat(path("worktodo.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(target), "// keep\n");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(file_exists(path("__worktodo__.tmp")));
  EXPECT_FALSE(file_exists(path("assignments/__worktodo__.tmp")));
  EXPECT_EQ(read_file(path("results.txt")), kResult);
}

TEST_F(Hostile, LinksUnderTemporaryNamesAreNotFollowed) {
  // Both the work file's and the checkpoint's temporary names lead to the
  // results file; a stage with a factor writes a checkpoint.
  setup("MMFactor=31,20000000,20500000\n// next\n");
  write_file(path("results.txt"), "an earlier result\n");
  ASSERT_EQ(symlink("results.txt", path("__worktodo__.tmp").c_str()), 0);
  ASSERT_EQ(symlink("results.txt", path("M31_56_57_20000000_20500000.ckp.tmp").c_str()), 0);
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  // The whole file is compared: a write through either link would have replaced or mixed up the
  // earlier line.
  EXPECT_EQ(read_file(path("results.txt")),
            "an earlier result\n"
            "MM31 has a factor: 87054709261955177 [TF:56:57:vorn " VORN_VERSION
            " tolvar_barrett89_M31gs]\n"
            "found 1 factor for MM31 in k range: 20000000 to 20500000 (57-bit factors) [vorn " VORN_VERSION
            " "
            "tolvar_barrett89_M31gs]\n");
  EXPECT_EQ(read_file(path("worktodo.txt")), "// next\n");
  struct stat st;
  // lstat also finds a link whose target is missing, so its failure shows that the name itself is
  // gone.
  EXPECT_NE(lstat(path("__worktodo__.tmp").c_str(), &st), 0);
  EXPECT_NE(lstat(path("M31_56_57_20000000_20500000.ckp.tmp").c_str(), &st), 0);
}

}  // namespace
