// The lines of the work file that vorn does not run, for the list at the end of
// a run: a mistyped line stays in the file, and this list says so once.
#pragma once

#include <string>
#include <vector>

#include "files/worktodo.h"

struct refused_line_t {
  unsigned number;     // 1-based, in the file as it is now
  std::string text;    // the line as written, without its line end (a long one cut short)
  std::string reason;  // as the warning for the line gives it
};

// Every line that the parser or valid_assignment refuses, and every usable line
// that `runnable` (when not null) passes over, with `passed_reason`. Nothing is
// printed; an unreadable work file gives an empty list.
std::vector<refused_line_t> refused_lines(const char* work_file, assignment_filter_t runnable, void* context,
                                          const char* passed_reason);

// "<N> lines of the work file "<name>" were not run:" and a line
// "  line <n> (<reason>): <text>" for each; nothing for an empty list.
void print_refused_lines(const char* work_file, const std::vector<refused_line_t>& lines);
