// The work file read as a run would read it, without running anything: every
// line with the parser's verdict and, for a line that would run, its one-bit
// stages with their k ranges and kernels. The estimates of time left and
// -check both build on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct kernel_row_t;

struct plan_stage_t {
  int fermat;
  unsigned exponent;
  int bit_min;
  int bit_max_stage;
  uint64_t k_lo, k_hi;
  const kernel_row_t* kernel;  // null: no enabled kernel serves it
};

struct plan_line_t {
  unsigned number;     // 1-based physical line
  int result;          // parse_worktodo_line's result
  bool accepted;       // an assignment a run would take
  std::string reason;  // why a line that is neither blank nor a comment is refused
  std::string text;    // the line as read, without its line end
  std::vector<plan_stage_t> stages;
};

// Reads the work file. 0: read; 1: it cannot be opened (errno tells why).
int read_work_plan(const char* work_file, uint64_t disabled_kernels, std::vector<plan_line_t>* lines);

// The stages of the accepted lines that have a kernel, in the order a run takes them.
std::vector<plan_stage_t> runnable_stages(const std::vector<plan_line_t>& lines);
