// Running the program in a child process for tests: either the real binary in
// a scratch directory, or the in-process entry point in a forked child (so the
// device layer's test controls reach the real start-up code).
#pragma once

#include <functional>
#include <string>
#include <vector>

struct run_result {
  int status;       // exit status, or 128 + signal number
  std::string out;  // standard output and standard error, interleaved
};

// A fresh scratch directory under /tmp; removed by remove_tree.
std::string make_scratch_dir();
void remove_tree(const std::string& dir);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// The checkpoint checksum (CRC-32, most significant bit first, no reflection,
// no final inversion), computed here independently of the program.
unsigned crc32_msb(const std::string& text);

// Runs fn in a forked child whose working directory is dir and whose output is
// captured; the child's exit status is fn's result.
run_result run_in_child(const std::string& dir, const std::function<int()>& fn);

// Runs vorn_main(args) in a forked child in dir.
run_result run_entry(const std::string& dir, const std::vector<std::string>& args);

// Runs the real binary in dir. When `signal_when` is non-empty, each entry is a
// pair (text, signal): once the output contains text, the signal is sent.
struct signal_step {
  std::string when_output_contains;
  int signal;
};
run_result run_binary(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<signal_step>& steps = {}, int timeout_seconds = 300);

// Runs scripts/results_jsonl.py on a results.jsonl: status 0 when every line is
// whole with its checksum right; the output ends with its summary.
run_result read_results_jsonl(const std::string& path);

// A vorn.ini for short runs: a small sieve, checkpoints every 30 s, no stop
// after a factor, full progress lines, no time stamps.
std::string fast_ini();
