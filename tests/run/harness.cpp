// Child-process helpers for the entry and end-to-end tests.
#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/entry.h"

// CRC with the highest bit of each byte first, a start value of 0 and no final inversion, so empty
// text gives 0. For the single byte 0x01 the seven zero bits leave crc at 0 and the last bit makes
// it 0x04C11DB7.
unsigned crc32_msb(const std::string& text) {
  unsigned crc = 0;
  for (unsigned char ch : text) {
    for (int bit = 7; bit >= 0; bit--) {
      // The top bit has to be saved before the shift drops it.
      unsigned top = crc >> 31;
      crc <<= 1;
      if (top != ((ch >> bit) & 1u)) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

namespace {

// Follows the shell convention, so a child ended by SIGKILL (9) gives 137 and can be told from a
// normal exit with a small status.
int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Forks; the child runs `child` with stdout/stderr on a pipe and never returns.
// The parent reads the pipe, applying the signal steps, until it closes.
run_result fork_and_collect(const std::function<void()>& child, const std::vector<signal_step>& steps,
                            int timeout_seconds) {
  // The child inherits a copy of unwritten stdio buffers. Without this flush, text of the test
  // process could be written again by the child and end up in the collected output.
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    child();
    _exit(127);
  }
  // The parent must give up its write end, or read would never report the end of the output.
  close(fds[1]);
  run_result result{-1, ""};
  size_t step = 0;
  const long deadline_ms = (long)timeout_seconds * 1000;
  long waited_ms = 0;
  char buffer[4096];
  for (;;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready == 0) {
      // Only polls without output count, and the sum is never reset. With a limit of 300 seconds
      // the child is killed at the 3001st quiet poll.
      waited_ms += 100;
      if (waited_ms > deadline_ms) {
        kill(pid, SIGKILL);
        result.out += "\n[test harness: timeout]\n";
        break;
      }
      continue;
    }
    ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    result.out.append(buffer, (size_t)n);
    // The search covers all output so far, so a text split over two reads is still found. Steps
    // fire strictly in order, and one read may satisfy several of them.
    while (step < steps.size() && result.out.find(steps[step].when_output_contains) != std::string::npos) {
      if (steps[step].signal != 0) kill(pid, steps[step].signal);
      if (steps[step].action) steps[step].action();
      step++;
    }
  }
  close(fds[0]);
  int wstatus = 0;
  // Also reached after a timeout, so the killed child is reaped and its status becomes 137.
  waitpid(pid, &wstatus, 0);
  result.status = decode_status(wstatus);
  return result;
}

}  // namespace

// fn runs in a forked copy, so its working directory and changes to globals do not reach the test
// process.
run_result run_in_child(const std::string& dir, const std::function<int()>& fn) {
  return fork_and_collect(
      [&] {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int status = fn();
        // _exit does not flush stdio, so buffered output would be lost without these calls.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
      },
      {}, 300);
}

run_result run_entry(const std::string& dir, const std::vector<std::string>& args) {
  return run_in_child(dir, [&] {
    std::vector<std::string> copy = args;
    // The name goes in before any pointer is taken, because inserting moves the strings. copy must
    // then stay unchanged while argv is in use.
    copy.insert(copy.begin(), "vorn");
    std::vector<char*> argv;
    argv.reserve(copy.size() + 1);
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    return vorn_main((int)copy.size(), argv.data());
  });
}

namespace {

[[noreturn]] void exec_binary(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  copy.insert(copy.begin(), binary);
  std::vector<char*> argv;
  argv.reserve(copy.size() + 1);
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv returns only on failure, which shows up as status 127.
  execv(binary.c_str(), argv.data());
  _exit(127);
}

constexpr uid_t kNobody = 65534;

}  // namespace

run_result run_binary(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<signal_step>& steps, int timeout_seconds) {
  return fork_and_collect(
      [&] {
        if (chdir(dir.c_str()) != 0) _exit(126);
        exec_binary(VORN_BINARY, args);
      },
      steps, timeout_seconds);
}

run_result run_binary_prepared(const std::string& dir, const std::vector<std::string>& args,
                               const std::function<void()>& prepare, int timeout_seconds) {
  return fork_and_collect(
      [&] {
        if (chdir(dir.c_str()) != 0) _exit(126);
        // Runs after the chdir and just before exec, so process settings that survive exec, such
        // as resource limits, apply to the binary alone.
        prepare();
        exec_binary(VORN_BINARY, args);
      },
      {}, timeout_seconds);
}

unsigned unprivileged_uid() { return geteuid() == 0 ? kNobody : geteuid(); }

run_result run_binary_unprivileged(const std::string& dir, const std::vector<std::string>& args) {
  if (geteuid() != 0) return run_binary(dir, args);
  // The build tree may lie where that user cannot go.
  const std::string bin_dir = make_scratch_dir();
  const std::string binary = bin_dir + "/vorn";
  std::error_code ec;
  // A failed copy does not throw; the exec then fails and the result has status 127.
  std::filesystem::copy_file(VORN_BINARY, binary, ec);
  chmod(bin_dir.c_str(), 0755);
  chmod(binary.c_str(), 0755);
  run_result r = fork_and_collect(
      [&] {
        // The groups must be dropped before the user id, since after setuid the process may no
        // longer change them.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
        // Entering dir after the switch tests it with the rights of the unprivileged user.
        if (chdir(dir.c_str()) != 0) _exit(126);
        exec_binary(binary, args);
      },
      {}, 300);
  remove_tree(bin_dir);
  return r;
}

run_result read_results_jsonl(const std::string& path) {
  return fork_and_collect(
      [&] {
        const std::string reader = std::string(VORN_SOURCE_DIR) + "/scripts/results_jsonl.py";
        // python3 is looked up in PATH. The directory is not changed here, so a relative path
        // counts from that of the test process.
        execlp("python3", "python3", "-S", reader.c_str(), path.c_str(), (char*)nullptr);
        _exit(127);
      },
      {}, 60);
}

std::string fast_ini() {
  return "GPUSievePrimes=0\nGPUSieveSize=4\nGPUSieveProcessSize=8\nCheckpoints=1\nCheckpointDelay=30\n"
         "StopAfterFactor=0\nPrintMode=0\nTimeStampInResults=0\n";
}

std::vector<std::string> checkpoint_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.ends_with(".ckp")) names.push_back(name);
  }
  // Directory iteration has no fixed order; sorting lets callers compare lists or take the first
  // name.
  std::sort(names.begin(), names.end());
  return names;
}
