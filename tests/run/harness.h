// Running the program in a child process for tests: either the real binary in
// a scratch directory, or the in-process entry point in a forked child (so the
// device layer's test controls reach the real start-up code).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/scratch_files.h"

struct run_result {
  int status;       // exit status, or 128 + signal number
  std::string out;  // standard output and standard error, interleaved
};

// The checkpoint checksum (CRC-32, most significant bit first, no reflection,
// no final inversion), computed here independently of the program.
unsigned crc32_msb(const std::string& text);

// Runs fn in a forked child whose working directory is dir and whose output is
// captured; the child's exit status is fn's result.
run_result run_in_child(const std::string& dir, const std::function<int()>& fn);

// Runs vorn_main(args) in a forked child in dir.
run_result run_entry(const std::string& dir, const std::vector<std::string>& args);

// Runs the real binary in dir. Each step waits, in turn, until the output
// contains its text, then sends its signal or, with signal 0, runs its action
// (while the action runs, the binary's output is not read).
struct signal_step {
  std::string when_output_contains;
  int signal;
  std::function<void()> action = {};
};
run_result run_binary(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<signal_step>& steps = {}, int timeout_seconds = 300);

// As run_binary, but as an unprivileged user when the tests run as root (user
// and group 65534), so that file permissions hold for the binary: a copy of the
// binary is run from a directory that user can reach. Status 125: the
// privileges could not be dropped.
run_result run_binary_unprivileged(const std::string& dir, const std::vector<std::string>& args);

// The user id run_binary_unprivileged runs as (this process's when not root).
unsigned unprivileged_uid();

// Runs scripts/results_jsonl.py on a results.jsonl: status 0 when every line is
// whole with its checksum right; the output ends with its summary.
run_result read_results_jsonl(const std::string& path);

// The names of the checkpoint files (ending in .ckp) in dir, sorted.
std::vector<std::string> checkpoint_files(const std::string& dir);

// A vorn.ini for short runs: a small sieve, checkpoints every 30 s, no stop
// after a factor, full progress lines, no time stamps.
std::string fast_ini();
