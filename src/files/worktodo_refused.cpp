// Listing the work-file lines that a run leaves alone, with their reasons.
#include "files/worktodo_refused.h"

#include <cstdio>

#include "files/regular_file.h"

namespace {

// Enough of a line to know it again.
constexpr size_t kShownChars = 120;

// Cuts at the first line feed, or takes the whole string when there is none, and also drops a
// carriage return before it. A longer text keeps its first 120 characters plus "...", so at most
// 123 come back.
std::string shown(const std::string& raw) {
  std::string s = raw.substr(0, raw.find('\n'));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  if (s.size() > kShownChars) s = s.substr(0, kShownChars) + "...";
  return s;
}

}  // namespace

std::vector<refused_line_t> refused_lines(const char* work_file, assignment_filter_t runnable, void* context,
                                          const char* passed_reason) {
  std::vector<refused_line_t> lines;
  FILE* f = open_regular_for_reading(work_file);
  if (f == nullptr) return lines;
  assignment_t a{};
  char line[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  std::string raw;
  // Blank and comment lines still advance `number`, since `continue` runs the loop's increment;
  // the numbers therefore match the lines of the file.
  for (unsigned number = 1;; number++) {
    const int r = parse_worktodo_line_raw(f, &a, line, &tail, &raw);
    if (r == WORKTODO_EOF) break;
    if (r == WORKTODO_BLANK || r == WORKTODO_COMMENT) continue;
    // Verbosity 0 keeps valid_assignment silent, so the refusal shows up only in the returned
    // list.
    if (r == WORKTODO_OK && valid_assignment(a.kind == 2, a.exponent, a.bit_min, a.bit_max, 0)) {
      if (runnable == nullptr ||
          runnable(stage_t{a.kind == 2 ? 1 : 0, a.exponent, a.bit_min, a.bit_max, a.k_min, a.k_max}, context))
        continue;
      lines.push_back({number, shown(raw), passed_reason});
      continue;
    }
    // Reached both by lines the parser refused and by lines that parsed but failed
    // valid_assignment; `r` tells worktodo_reason which.
    lines.push_back({number, shown(raw), worktodo_reason(r, a, raw)});
  }
  std::fclose(f);
  return lines;
}

void print_refused_lines(const char* work_file, const std::vector<refused_line_t>& lines) {
  if (lines.empty()) return;
  const bool one = lines.size() == 1;
  std::printf("%zu line%s of the work file \"%s\" %s not run:\n", lines.size(), one ? "" : "s", work_file,
              one ? "was" : "were");
  for (const refused_line_t& l : lines) std::printf("  line %u (%s): %s\n", l.number, l.reason.c_str(), l.text.c_str());
}
