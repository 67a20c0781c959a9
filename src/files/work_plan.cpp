// Reading the work file into lines and stages, as the selection would.
#include "files/work_plan.h"

#include "files/regular_file.h"
#include "files/worktodo.h"
#include "kernels/kernel_table.h"
#include "krange/krange.h"

// Turns each physical line of the work file into a plan line, without printing warnings or
// changing the file, then flattens the plan into the stages that can run. A refused line stays in
// the list with its reason, while blank lines and comments carry neither reason nor stages.
// read_work_plan has to come first, as runnable_stages works only from its list; a file that
// cannot be opened leaves that list empty.
int read_work_plan(const char* work_file, uint64_t disabled_kernels, std::vector<plan_line_t>* lines) {
  lines->clear();
  FILE* f = open_regular_for_reading(work_file);
  if (f == nullptr) return 1;
  assignment_t a{};
  char copy[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  std::string raw;
  for (unsigned number = 1;; number++) {
    const int r = parse_worktodo_line_raw(f, &a, copy, &tail, &raw);
    if (r == WORKTODO_EOF) break;
    plan_line_t line{number, r, false, "", raw, {}};
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
    if (r == WORKTODO_OK && valid_assignment(a.kind == 2, a.exponent, a.bit_min, a.bit_max, 0)) {
      line.accepted = true;
      const int fermat = a.kind == 2 ? 1 : 0;
      // The range is cut into one-bit stages: bounds 70 and 73 give 70-71, 71-72 and 72-73. The
      // line's own k limits go along, where 0 means the bound was a bit level.
      for (int b = a.bit_min; b < a.bit_max; b++) {
        plan_stage_t s{fermat, a.exponent, b, b + 1, 0, 0, nullptr};
        stage_k_range(stage_t{fermat, a.exponent, b, b + 1, a.k_min, a.k_max}, &s.k_lo, &s.k_hi);
        s.kernel = find_enabled_kernel(fermat, a.exponent, b + 1, disabled_kernels);
        line.stages.push_back(s);
      }
    } else if (r == WORKTODO_OK) {
      line.reason = worktodo_reason(0, a, raw);
    } else if (r != WORKTODO_BLANK && r != WORKTODO_COMMENT) {
      line.reason = worktodo_reason(r, a, raw);
    }
    lines->push_back(line);
  }
  std::fclose(f);
  return 0;
}

std::vector<plan_stage_t> runnable_stages(const std::vector<plan_line_t>& lines) {
  std::vector<plan_stage_t> stages;
  for (const plan_line_t& line : lines) {
    // The selection passes over a line whose next stage has no kernel left.
    if (!line.accepted || line.stages.empty() || line.stages[0].kernel == nullptr) continue;
    // Past the first stage, one without a kernel is dropped alone and later ones still count.
    for (const plan_stage_t& s : line.stages)
      if (s.kernel != nullptr) stages.push_back(s);
  }
  return stages;
}
