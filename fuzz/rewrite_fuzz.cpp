// The rewrite after a stage, on the first assignment line of any work file:
// a partly done line is read back as exactly the remaining work (a comment that
// no longer fits may move to a line of its own above it), a finished line goes
// with only the comment and blank lines that lead up to it, and every other
// line stays byte for byte.
#include <cstdio>
#include <string>
#include <vector>

#include "files/worktodo.h"
#include "fuzz_files.h"

namespace {

struct read_line_t {
  int result;
  assignment_t a;
  std::string raw;
};

std::vector<read_line_t> lines_of(const std::string& text) {
  std::vector<read_line_t> lines;
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (f == nullptr) return lines;
  char line[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  for (;;) {
    read_line_t l{};
    l.result = parse_worktodo_line_raw(f, &l.a, line, &tail, &l.raw);
    if (l.result == WORKTODO_EOF) break;
    lines.push_back(l);
  }
  std::fclose(f);
  return lines;
}

std::string joined(const std::vector<read_line_t>& lines, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < lines.size(); i++) s += lines[i].raw;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_enter_scratch_dir();
  const uint8_t choice = data[0];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string bom = "\xEF\xBB\xBF";
  const bool has_bom = text.compare(0, 3, bom) == 0;
  const std::string body = has_bom ? text.substr(3) : text;
  if (body.empty()) return 0;
  const std::vector<read_line_t> in = lines_of(body);
  size_t at = 0;
  while (at < in.size() && in[at].result != WORKTODO_OK) at++;
  if (at == in.size()) return 0;
  const assignment_t& a = in[at].a;
  if (a.bit_min >= a.bit_max) return 0;
  // Finished, or done up to a bit level within the line.
  const int span = a.bit_max - a.bit_min;
  const int bit_min_new = span > 1 && (choice & 1) ? a.bit_min + 1 + (choice >> 1) % (span - 1) : 0;

  fuzz_write("worktodo.txt", text);
  const int r =
      clear_assignment("worktodo.txt", {a.kind == 2, a.exponent, a.bit_min, a.bit_max, a.k_min, a.k_max}, bit_min_new);
  const std::string after = fuzz_read("worktodo.txt");
  fuzz_check(r == 0 || r == 7, "the rewrite of a line just read succeeds or finds it too long");
  if (r == 7) {
    fuzz_check(after == text, "a line that does not fit leaves the file unchanged");
    return 0;
  }
  fuzz_check(!has_bom || after.compare(0, 3, bom) == 0, "the byte order mark stays");
  const std::vector<read_line_t> out = lines_of(has_bom ? after.substr(3) : after);
  const std::string before = joined(in, 0, at), behind = joined(in, at + 1, in.size());
  const std::string out_text = joined(out, 0, out.size());
  if (bit_min_new != 0) {
    // before + [moved comment] + the new line + behind
    fuzz_check(out_text.compare(0, before.size(), before) == 0, "the lines before stay");
    fuzz_check(out_text.size() >= before.size() + behind.size() &&
                   out_text.compare(out_text.size() - behind.size(), behind.size(), behind) == 0,
               "the lines after stay");
    const std::vector<read_line_t> middle =
        lines_of(out_text.substr(before.size(), out_text.size() - before.size() - behind.size()));
    fuzz_check(middle.size() == 1 || (middle.size() == 2 && middle[0].result == WORKTODO_COMMENT),
               "one line, with at most a comment above it");
    const read_line_t& l = middle.back();
    fuzz_check(l.result == WORKTODO_OK, "the rewritten line is read");
    fuzz_check(l.a.kind == a.kind && l.a.exponent == a.exponent && l.a.bit_min == bit_min_new &&
                   l.a.bit_max == a.bit_max && l.a.k_max == a.k_max &&
                   std::string(l.a.assignment_key) == a.assignment_key,
               "the rewritten line is the remaining work");
    return 0;
  }
  // before minus its trailing comment and blank lines, then behind.
  fuzz_check(out_text.size() >= behind.size() &&
                 out_text.compare(out_text.size() - behind.size(), behind.size(), behind) == 0,
             "the lines after a finished line stay");
  const std::string kept = out_text.substr(0, out_text.size() - behind.size());
  fuzz_check(before.compare(0, kept.size(), kept) == 0, "the lines kept before it are the first ones");
  for (const read_line_t& l : lines_of(before.substr(kept.size())))
    fuzz_check(l.result == WORKTODO_COMMENT || l.result == WORKTODO_BLANK, "only comments go with a finished line");
  return 0;
}
