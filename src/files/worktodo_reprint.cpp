// The line that replaces a partly done assignment in the work file. The plain
// reprint can come out longer than the reader takes (a k bound written 2e9
// comes back as 2000000000), so every candidate is read back with the work
// file's own parser and only one that means exactly the remaining work is used.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/worktodo.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// True when `text` is one line that reads back as the remaining work. A last
// line without a line feed is read as if it had one, as it will once a line
// is appended to the file.
bool reads_back_as(std::string text, const assignment_t& want) {
  if (text.empty() || text.back() != '\n') text += '\n';
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (f == nullptr) return false;
  assignment_t a{};
  char line[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  const int r = parse_worktodo_line(f, &a, line, &tail);
  const bool whole = std::getc(f) == EOF;
  std::fclose(f);
  return r == WORKTODO_OK && whole && a.kind == want.kind && a.exponent == want.exponent && a.bit_min == want.bit_min &&
         a.bit_max == want.bit_max && a.k_min == 0 && a.k_max == want.k_max &&
         std::strcmp(a.assignment_key, want.assignment_key) == 0;
}

// k as d·10^z written "de<z>" when that is shorter than its digits.
std::string short_k(uint64_t k) {
  int zeros = 0;
  uint64_t d = k;
  while (d != 0 && d % 10 == 0) d /= 10, zeros++;
  const std::string digits = std::to_string(k);
  const std::string shorter = std::to_string(d) + "e" + std::to_string(zeros);
  return shorter.size() < digits.size() ? shorter : digits;
}

}  // namespace

bool reprint_assignment(const assignment_t& line_fields, const char* line, const char* tail, const std::string& raw,
                        int bit_min_new, int bit_max, std::string* out) {
  assignment_t want = line_fields;
  want.bit_min = bit_min_new;
  want.bit_max = bit_max;
  want.k_min = 0;

  std::string head = line_fields.kind == 2 ? "FermatFactor=" : "MMFactor=";
  if (line_fields.assignment_key[0] != '\0') head += std::string(line_fields.assignment_key) + ",";
  head += std::to_string(line_fields.exponent) + "," + std::to_string(bit_min_new) + ",";

  // The upper bound: as printed by default, as the line wrote it, and short.
  std::vector<std::string> uppers;
  if (line_fields.k_max != 0) {
    uppers.push_back(std::to_string(line_fields.k_max));
    const char* start = tail;
    while (start > line && start[-1] != ',') start--;
    while (is_blank(*start)) start++;
    uppers.emplace_back(start, (size_t)(tail - start));
    uppers.push_back(short_k(line_fields.k_max));
  } else {
    uppers.push_back(std::to_string(bit_max));
  }

  // The tail as read (comment and line end), then without the blanks before
  // the comment, then with the comment on a line of its own above.
  const std::string rest = raw.substr((size_t)(tail - line));
  size_t end = rest.size();
  if (end > 0 && rest[end - 1] == '\n') end--;
  if (end > 0 && rest[end - 1] == '\r') end--;
  const std::string line_end = rest.substr(end);
  size_t first = 0;
  while (first < end && is_blank(rest[first])) first++;
  const std::string comment = rest.substr(first, end - first);

  for (const std::string& upper : uppers) {
    for (const std::string& candidate : {head + upper + rest, head + upper + comment + line_end}) {
      if (reads_back_as(candidate, want)) {
        *out = candidate;
        return true;
      }
    }
  }
  if (!comment.empty()) {
    for (const std::string& upper : uppers) {
      const std::string fields = head + upper + line_end;
      if (reads_back_as(fields, want)) {
        *out = comment + (line_end.empty() ? "\n" : line_end) + fields;
        return true;
      }
    }
  }
  return false;
}
