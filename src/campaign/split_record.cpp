// Writing and reading the record of the splits made from a directory.
#include "campaign/split_record.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "campaign/whole_file.h"
#include "files/atomic_file.h"
#include "files/regular_file.h"

namespace {

// Keeps a text record of work-file lines given away to splits, and checks an assignment against it
// before it starts. Writing reads the old record, appends to that text in memory and replaces the
// file as a whole, so earlier splits stay in it. Reading turns a line record into a handed_line_t
// with the time and directory of the split record above it. The check compares these by value with
// the assignment and opens the work file only to name the line in its message.
constexpr const char* kHeader =
    "# made by vorn -split: work-file lines handed to splits; vorn does not run them in this directory\n"
    "vorn-splits 1\n";

std::string when_text(time_t when) {
  struct tm utc;
  gmtime_r(&when, &utc);
  char text[40];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

// The split's time and directory play no part: kind, exponent, bit levels and k bounds must all be
// equal, so the same bit levels with another k bound are other work.
bool same_work(const handed_line_t& h, const assignment_t& a) {
  return h.fermat == (a.kind == 2 ? 1 : 0) && h.exponent == a.exponent && h.bit_min == a.bit_min &&
         h.bit_max == a.bit_max && h.k_min == a.k_min && h.k_max == a.k_max;
}

// The first well-formed line of the work file with that work: its number and text.
bool find_line(const char* work_file, const assignment_t& want, unsigned* number, std::string* text) {
  FILE* f = open_regular_for_reading(work_file);
  if (f == nullptr) return false;
  assignment_t a{};
  char line[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  bool found = false;
  // n also counts lines that fail to parse or hold other work, since continue still reaches n++.
  for (unsigned n = 1; !found; n++) {
    const int r = parse_worktodo_line(f, &a, line, &tail);
    if (r == WORKTODO_EOF) break;
    if (r != WORKTODO_OK || a.kind != want.kind || a.exponent != want.exponent || a.bit_min != want.bit_min ||
        a.bit_max != want.bit_max || a.k_min != want.k_min || a.k_max != want.k_max)
      continue;
    *number = n;
    *text = std::string(line, (size_t)(tail - line));
    found = true;
  }
  std::fclose(f);
  return found;
}

}  // namespace

handed_line_t handed_line_of(const assignment_t& a, time_t when, const std::string& dir) {
  return {a.kind == 2 ? 1 : 0, a.exponent, a.bit_min, a.bit_max, a.k_min, a.k_max, when, dir};
}

bool record_handed_lines(const std::vector<handed_line_t>& lines) {
  std::string text;
  if (!read_whole_file(kSplitRecordName, &text) || text.empty()) text = kHeader;
  // Without this, a last line lacking its line end would run into the first appended record and
  // the two would be read as one.
  if (text.back() != '\n') text += '\n';
  char line[200];
  time_t last_when = (time_t)-1;
  std::string last_dir;
  for (const handed_line_t& h : lines) {
    // Lines in a row with the same time and directory share one split record: three of them give
    // one "split" and three "line" records.
    if (h.when != last_when || h.dir != last_dir) {
      std::snprintf(line, sizeof(line), "split %" PRId64 " ", (int64_t)h.when);
      // The directory is appended as a string, so its length is not bound by the size of line.
      text += line + h.dir + "\n";
      last_when = h.when;
      last_dir = h.dir;
    }
    std::snprintf(line, sizeof(line), "line %s %u %d %d %" PRIu64 " %" PRIu64 "\n", h.fermat ? "F" : "MM", h.exponent,
                  h.bit_min, h.bit_max, h.k_min, h.k_max);
    text += line;
  }
  replacement_t r;
  if (replace_begin(&r, kSplitRecordName, "vorn-splits.txt.tmp") != REPLACE_OK) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), r.file) == text.size();
  return replace_commit(&r, written) == REPLACE_OK;
}

bool read_handed_lines(std::vector<handed_line_t>* lines) {
  lines->clear();
  std::string text;
  if (!read_whole_file(kSplitRecordName, &text)) return errno == ENOENT;
  std::istringstream in(text);
  std::string line;
  bool version = false, in_split = false;
  time_t when = 0;
  std::string dir;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!version) {
      if (line != "vorn-splits 1") return false;
      version = true;
      continue;
    }
    int64_t t = 0;
    int n = 0;
    // For "split 1700000000 /data/a" n becomes 17 and the directory is the rest of the line, inner
    // spaces included. The test for a space before n refuses a record that ends after its number.
    if (std::sscanf(line.c_str(), "split %" SCNd64 " %n", &t, &n) == 1 && n > 0 && line[n - 1] == ' ') {
      when = (time_t)t;
      dir = line.substr((size_t)n);
      in_split = true;
      continue;
    }
    handed_line_t h{0, 0, 0, 0, 0, 0, when, dir};
    char kind[4] = "";
    // A line record needs a split above it, and text after its sixth value makes the whole record
    // unreadable. n is looked at only after all six conversions succeeded.
    if (!in_split ||
        std::sscanf(line.c_str(), "line %3s %u %d %d %" SCNu64 " %" SCNu64 "%n", kind, &h.exponent, &h.bit_min,
                    &h.bit_max, &h.k_min, &h.k_max, &n) != 6 ||
        line[(size_t)n] != '\0')
      return false;
    if (std::strcmp(kind, "MM") != 0 && std::strcmp(kind, "F") != 0) return false;
    h.fermat = kind[0] == 'F' ? 1 : 0;
    lines->push_back(h);
  }
  // An empty file is an empty record, but one holding only comments lacks its version line and is
  // refused.
  return version || text.empty();
}

bool refuse_handed_assignment(const char* work_file, const stage_t& assignment) {
  std::vector<handed_line_t> handed;
  if (!read_handed_lines(&handed)) {
    std::printf("WARNING: can't read the split record \"%s\"; lines handed to a split may run here again\n",
                kSplitRecordName);
    return false;
  }
  assignment_t a{};
  // find_line compares kind with what the parser sets, so the flag is turned back into 2 or 1.
  a.kind = assignment.fermat ? 2 : 1;
  a.exponent = assignment.exponent;
  a.bit_min = assignment.bit_min;
  a.bit_max = assignment.bit_max;
  a.k_min = assignment.k_min;
  a.k_max = assignment.k_max;
  for (const handed_line_t& h : handed) {
    if (!same_work(h, a)) continue;
    unsigned number = 0;
    std::string text = "its assignment";
    // The line may no longer be found in the work file; the refusal stands and the message keeps
    // its general wording.
    if (find_line(work_file, a, &number, &text)) text = "line " + std::to_string(number) + " (" + text + ")";
    std::printf(
        "ERROR: %s of \"%s\" was handed to the split in \"%s\" (vorn -split, %s); its parts search it there. "
        "Remove the line here, or remove \"%s\" to search it here as well\n",
        text.c_str(), work_file, h.dir.c_str(), when_text(h.when).c_str(), kSplitRecordName);
    return true;
  }
  return false;
}
