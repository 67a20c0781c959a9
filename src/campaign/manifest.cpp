// Writing and reading the split record vorn-split.txt (format in manifest.h).
#include "campaign/manifest.h"

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "files/worktodo.h"

namespace {

// An unsigned decimal number made of digits only, at most `limit`.
bool unsigned_number(const std::string& text, uint64_t limit, uint64_t* value) {
  // UINT64_MAX has 20 digits, so longer text is refused even when it only has leading zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = (uint64_t)(c - '0');
    // Tested before multiplying, because the product would wrap unnoticed. At v =
    // 1844674407370955161 a digit 5 passes and gives UINT64_MAX, while a digit 6 lowers the bound
    // by one and is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (v > limit) return false;
  *value = v;
  return true;
}

// The words of a line, separated by single blanks; false for any other spacing.
bool words_of(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  size_t start = 0;
  for (;;) {
    const size_t blank = line.find(' ', start);
    words->push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    // A leading, trailing or doubled blank shows up as an empty word. Success therefore guarantees
    // at least one word, and parse_manifest can read w[0] unchecked.
    if (words->back().empty()) return false;
    if (blank == std::string::npos) return true;
    start = blank + 1;
  }
}

// Fills the numbers of words[first ...] within their limits; false when one is not.
bool numbers(const std::vector<std::string>& words, size_t first, const std::vector<uint64_t>& limits,
             std::vector<uint64_t>* values) {
  // The count must match exactly, so surplus words at the end of a line are refused as well as
  // absent ones.
  if (words.size() != first + limits.size()) return false;
  values->assign(limits.size(), 0);
  for (size_t i = 0; i < limits.size(); i++)
    if (!unsigned_number(words[first + i], limits[i], &(*values)[i])) return false;
  return true;
}

// Returns 1 so that a parser branch can report its reason and fail in one statement.
int refuse(std::string* why, unsigned line, const char* reason) {
  if (why != nullptr) *why = "line " + std::to_string(line) + ": " + reason;
  return 1;
}

}  // namespace

// The width depends on the number of parts, not on the part, so all names of one split are equally
// long and sort in numeric order. Part 7 of 999 is part-007, of 1000 part-0007.
std::string part_name(int part, int parts) {
  int width = 3;
  for (int n = parts; n >= 1000; n /= 10) width++;
  char name[32];
  std::snprintf(name, sizeof name, "part-%0*d", width, part);
  return name;
}

// Writes the piece count in each stage line and both totals in the end line; parse_manifest
// compares them with what it read to notice a shortened record.
std::string manifest_text(const manifest_t& m) {
  std::string text = "# made by vorn -split: the original stages and the parts' k ranges\n";
  char line[160];
  std::snprintf(line, sizeof line, "vorn-split 2\nparts %d\n", m.parts);
  text += line;
  size_t pieces = 0;
  for (const manifest_stage_t& st : m.stages) {
    const split_stage_t& s = st.stage;
    std::snprintf(line, sizeof line, "stage %u %s %u %d %" PRIu64 " %" PRIu64 " %zu\n", st.line, s.fermat ? "F" : "MM",
                  s.exponent, s.bit_min, s.k_lo, s.k_hi, st.pieces.size());
    text += line;
    for (const split_piece_t& p : st.pieces) {
      std::snprintf(line, sizeof line, "piece %d %" PRIu64 " %" PRIu64 "\n", p.part, p.k_lo, p.k_hi);
      text += line;
    }
    pieces += st.pieces.size();
  }
  std::snprintf(line, sizeof line, "end %zu %zu\n", m.stages.size(), pieces);
  return text + line;
}

// The state is in m->version, m->parts and pieces_left, which decide what the next line must be:
// version, parts, then stages, each followed by its announced pieces. Returns 0, or 1 with the
// reason in why; m then keeps whatever was read before the fault. Whether the pieces cover their
// stage is left to check_manifest_cover.
int parse_manifest(const std::string& text, manifest_t* m, std::string* why) {
  m->parts = 0;
  m->stages.clear();
  m->version = 0;
  size_t pieces_left = 0, pieces = 0;
  bool ended = false;
  unsigned number = 0;
  std::vector<std::string> w;
  std::vector<uint64_t> v;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find('\n', start);
    // Only whole lines: a last line without its line end was cut off.
    if (stop == std::string::npos) return refuse(why, number + 1, "the last line has no line end");
    const std::string line = text.substr(start, stop - start);
    start = stop + 1;
    number++;
    if (line.empty() || line[0] == '#') continue;
    if (ended) return refuse(why, number, "a line after the end line");
    if (!words_of(line, &w)) return refuse(why, number, "not single blanks between the words");
    if (m->version == 0) {
      // The limit 2 and the test for at least 1 admit versions 1 and 2. Version 1 has no end line:
      // one found there is refused as a bad stage line.
      if (w[0] != "vorn-split" || !numbers(w, 1, {2}, &v) || v[0] < 1)
        return refuse(why, number, "no \"vorn-split <version>\" of a version this vorn reads");
      m->version = (int)v[0];
    } else if (m->parts == 0) {
      if (w[0] != "parts" || !numbers(w, 1, {kMaxSplitParts}, &v) || v[0] < 1)
        return refuse(why, number, "no \"parts <N>\" with N from 1 to what -split makes");
      m->parts = (int)v[0];
    } else if (w[0] == "end" && pieces_left == 0 && m->version >= 2) {
      // Reached only when no pieces are outstanding; an end line that comes too early lands in the
      // piece branch and is refused.
      if (!numbers(w, 1, {UINT64_MAX, UINT64_MAX}, &v) || v[0] != m->stages.size() || v[1] != pieces)
        return refuse(why, number, "the end line's counts of stages and pieces differ from the record");
      ended = true;
    } else if (pieces_left == 0) {
      if (w.size() != 8 || w[0] != "stage" || (w[2] != "MM" && w[2] != "F"))
        return refuse(why, number, "no \"stage <line> <MM|F> <exponent> <bit_min> <k_lo> <k_hi> <pieces>\"");
      const int fermat = w[2] == "F" ? 1 : 0;
      // Taking out the MM or F word leaves the tag and six numbers, the seven words that numbers()
      // expects for six limits.
      w.erase(w.begin() + 2);
      // The limits also keep the narrowing casts below lossless and bit_min + 1 within int.
      if (!numbers(w, 1, {UINT_MAX, 1000, 1000, UINT64_MAX, UINT64_MAX, (uint64_t)m->parts}, &v))
        return refuse(why, number, "a number of a stage line is not unsigned digits within its limit");
      manifest_stage_t st{};
      st.line = (unsigned)v[0];
      st.stage = {fermat, (unsigned)v[1], (int)v[2], v[3], v[4]};
      if (!valid_assignment(st.stage.fermat, st.stage.exponent, st.stage.bit_min, st.stage.bit_min + 1, 0))
        return refuse(why, number, "a stage vorn does not run");
      pieces_left = (size_t)v[5];
      m->stages.push_back(st);
    } else {
      if (w[0] != "piece" || !numbers(w, 1, {(uint64_t)m->parts, UINT64_MAX, UINT64_MAX}, &v) || v[0] < 1)
        return refuse(why, number, "no \"piece <part> <k_lo> <k_hi>\" with a part of the split");
      split_piece_t p{};
      p.part = (int)v[0];
      p.k_lo = v[1];
      p.k_hi = v[2];
      // back() exists here, since pieces_left is non-zero only after a stage was stored.
      m->stages.back().pieces.push_back(p);
      pieces_left--;
      pieces++;
    }
  }
  if (m->version == 0 || m->parts == 0) return refuse(why, number, "the record ends before its parts line");
  if (pieces_left != 0) return refuse(why, number, "the record ends within a stage's pieces");
  if (m->version >= 2 && !ended) return refuse(why, number, "the record ends before its end line (cut short)");
  return 0;
}

// Stops at the first stage with a fault. The line number in the message is the one stored in the
// stage line, not a position in the record.
int check_manifest_cover(const manifest_t& m, std::string* why) {
  for (const manifest_stage_t& st : m.stages) {
    const char* reason = stage_cover_fault(st.stage, st.pieces);
    if (reason != nullptr) {
      if (why != nullptr)
        *why = "the stage of line " + std::to_string(st.line) + " at " + std::to_string(st.stage.bit_min + 1) +
               " bits: " + reason;
      return 1;
    }
  }
  return 0;
}
