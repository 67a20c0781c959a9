// The two locks: the work file's lock file (its wait, its stale cases, the
// stop while waiting) and the directory's flock that keeps a second vorn out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/temp_dir.h"
#include "files/dir_lock.h"
#include "files/work_lock.h"

namespace {

constexpr const char* kLock = "worktodo.txt.lck";
const volatile sig_atomic_t kNoStop = 0;

// The id of a process that has ended and been reaped.
long dead_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

void age_file(const char* name, int seconds) {
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimes(name, times), 0);
}

using WorkLock = TempDirTest;

TEST_F(WorkLock, HoldsThisProcessIdUntilReleased) {
  EXPECT_EQ(captured_stdout(
                [] { EXPECT_EQ(work_lock_take("worktodo.txt", &kNoStop, STOP_ENDS_WAIT), WORK_LOCK_TAKEN); }),
            "");
  EXPECT_EQ(read_file(kLock), std::to_string(getpid()) + "\n");
  work_lock_release();
  EXPECT_FALSE(file_exists(kLock));
  work_lock_release();  // nothing held: nothing happens
  EXPECT_EQ(work_lock_name("dir/w.txt"), "dir/w.txt.lck");
}

// The lock file is linked into place with its process id already in it, and the
// file it was written to first is gone: a kill can never leave an empty lock file.
TEST_F(WorkLock, IsCreatedWholeAndLeavesNoOtherFile) {
  const std::string own = std::string(kLock) + "." + std::to_string(getpid());
  write_file(own, "left by a killed process of this id\n");
  ASSERT_EQ(work_lock_take("worktodo.txt", &kNoStop, STOP_ENDS_WAIT), WORK_LOCK_TAKEN);
  EXPECT_EQ(read_file(kLock), std::to_string(getpid()) + "\n");
  EXPECT_FALSE(file_exists(own));
  work_lock_release();
  EXPECT_FALSE(file_exists(kLock));
}

TEST_F(WorkLock, NoDirectoryNothingToProtect) {
  EXPECT_EQ(work_lock_take("missing/worktodo.txt", &kNoStop, STOP_ENDS_WAIT), WORK_LOCK_TAKEN);
  work_lock_release();
  EXPECT_FALSE(file_exists("missing"));
}

TEST_F(WorkLock, StaleLockFilesAreTakenOver) {
  struct stale_case {
    const char* name;
    std::string content;
    int age_seconds;
    const char* reason;
  };
  const stale_case cases[] = {
      {"a process that ended", std::to_string(dead_pid()) + "\n", 0, "no longer runs"},
      {"this process", std::to_string(getpid()), 0, "names this process"},
      {"empty and old", "", 11 * 60, "holds no process id and is older than ten minutes"},
      {"no number and old", "locked by the manager\n", 11 * 60, "holds no process id"},
  };
  for (const stale_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(kLock, c.content);
    if (c.age_seconds > 0) age_file(kLock, c.age_seconds);
    const std::string printed =
        captured_stdout([] { EXPECT_EQ(work_lock_take("worktodo.txt", &kNoStop, STOP_ENDS_WAIT), WORK_LOCK_TAKEN); });
    EXPECT_EQ(printed.rfind("WARNING: took over the stale lock file \"worktodo.txt.lck\": ", 0), 0u) << printed;
    EXPECT_NE(printed.find(c.reason), std::string::npos) << printed;
    EXPECT_EQ(read_file(kLock), std::to_string(getpid()) + "\n");
    work_lock_release();
  }
}

TEST_F(WorkLock, LiveLockFilesAreWaitedFor) {
  // Process 1 always runs; an empty lock file may be one a manager is still filling in.
  const volatile sig_atomic_t stop = 1;
  for (const std::string content : {"1\n", ""}) {
    SCOPED_TRACE(content);
    write_file(kLock, content);
    const std::string printed =
        captured_stdout([&] { EXPECT_EQ(work_lock_take("worktodo.txt", &stop, STOP_ENDS_WAIT), WORK_LOCK_STOPPED); });
    EXPECT_NE(printed.find("waiting until"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;
    EXPECT_EQ(read_file(kLock), content);  // another program's lock is never touched
  }
}

// A live process of another user: kill(pid, 0) fails with EPERM, not ESRCH, and the lock
// is waited for and left alone. As root (where EPERM never happens) the take runs in a
// child that drops to user 65534, against a lock naming this (root's) process; otherwise
// against process 1, which another user runs.
TEST_F(WorkLock, LiveLockOfAnotherUserIsWaitedFor) {
  auto check = [](long holder) {
    const std::string content = std::to_string(holder) + "\n";
    write_file(kLock, content);
    const volatile sig_atomic_t stop = 1;
    int result = -1;
    const std::string printed =
        captured_stdout([&] { result = work_lock_take("worktodo.txt", &stop, STOP_ENDS_WAIT); });
    const bool ok = result == WORK_LOCK_STOPPED && printed.find("waiting until") != std::string::npos &&
                    printed.find("WARNING") == std::string::npos && read_file(kLock) == content;
    if (!ok)
      std::fprintf(stderr, "take %d, printed: %s, lock: %s\n", result, printed.c_str(), read_file(kLock).c_str());
    return ok;
  };
  if (geteuid() != 0) {
    if (kill(1, 0) == 0) GTEST_SKIP() << "process 1 is this user's: no live process of another user to name";
    EXPECT_TRUE(check(1));
    return;
  }
  ASSERT_EQ(chmod(".", 0777), 0);  // user 65534 writes its own file beside the lock
  const long root_process = getpid();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    _exit(check(root_process) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "running as root and unable to drop privileges";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(kLock), std::to_string(root_process) + "\n");
}

TEST_F(WorkLock, WaitsUntilTheHolderRemovesIt) {
  write_file(kLock, "1\n");
  const pid_t holder = fork();
  if (holder == 0) {
    usleep(1500000);
    unlink(kLock);
    _exit(0);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string printed =
      captured_stdout([] { EXPECT_EQ(work_lock_take("worktodo.txt", &kNoStop, STOP_ENDS_WAIT), WORK_LOCK_TAKEN); });
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(printed,
            "the work file \"worktodo.txt\" is in use by process 1; waiting until it removes \"worktodo.txt.lck\"\n");
  EXPECT_GE(waited, 1.4);
  EXPECT_EQ(read_file(kLock), std::to_string(getpid()) + "\n");
  work_lock_release();
}

TEST_F(WorkLock, CannotBeCreated) {
  // Root is not held back by permissions: the check then runs as user 65534.
  ASSERT_EQ(chmod(".", 0755), 0);
  ASSERT_EQ(mkdir("ro", 0555), 0);
  auto check = [] {
    int result = -1;
    const std::string printed =
        captured_stdout([&] { result = work_lock_take("ro/worktodo.txt", &kNoStop, STOP_ENDS_WAIT); });
    return result == WORK_LOCK_FAILED &&
           printed == "ERROR: can't create the lock file \"ro/worktodo.txt.lck\": Permission denied\n";
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "running as root and unable to drop privileges";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

using DirLock = TempDirTest;

TEST_F(DirLock, SecondHolderIsRefused) {
  // flock locks belong to an open file, so a second take in this process stands for a second vorn.
  ASSERT_EQ(dir_lock_take(), 0);
  EXPECT_EQ(read_file(kDirLockName), std::to_string(getpid()) + "\n");
  const std::string printed = captured_stdout([] { EXPECT_EQ(dir_lock_take(), 1); });
  EXPECT_EQ(printed, "ERROR: another vorn (process " + std::to_string(getpid()) + ") is already running in \"" +
                         std::filesystem::current_path().string() + "\"; only one vorn may work in a directory\n");
  dir_lock_release();
  EXPECT_EQ(captured_stdout([] { EXPECT_EQ(dir_lock_take(), 0); }), "");
  dir_lock_release();
}

}  // namespace
