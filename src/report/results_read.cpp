// Parses results.txt lines in the forms print_factor and print_result_line
// write; the user prefix "UID: <user>/<computer>, " is taken off first.
#include "report/results_read.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// No length test is needed: compare takes at most the characters s has, and a shorter s compares
// unequal.
bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // The size test must come first, or the unsigned s.size() - n would wrap and compare would
  // throw.
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A non-negative decimal int at the start of s; the rest goes to *rest.
bool leading_int(const std::string& s, int* value, std::string* rest) {
  // At most nine digits are taken, so the value fits an int. From "1234567890" the tenth digit
  // stays in *rest, where the caller's check of the following text rejects it.
  size_t n = 0;
  while (n < s.size() && n < 9 && s[n] >= '0' && s[n] <= '9') n++;
  if (n == 0) return false;
  *value = std::atoi(s.substr(0, n).c_str());
  *rest = s.substr(n);
  return true;
}

// "<name> has a factor: <digits> [TF:<a>:<b>[*]:<tag>]"
bool parse_factor(const std::string& s, result_line_t* r) {
  const size_t has = s.find(" has a factor: ");
  if (has == std::string::npos || !ends_with(s, "]")) return false;
  const size_t open = s.find(" [TF:", has);
  if (open == std::string::npos) return false;
  r->name = s.substr(0, has);
  // 15 is the length of " has a factor: ". In "F12 has a factor: 114689 [TF:..." has is 3 and open
  // is 24, which leaves 6 digits.
  r->factor = s.substr(has + 15, open - has - 15);
  // A user prefix would leave a space in the name, so a prefixed line fails here and
  // parse_result_line tries it again without the prefix.
  if (!all_digits(r->factor) || r->name.empty() || r->name.find(' ') != std::string::npos) return false;
  // Skips the 5 characters of " [TF:" and drops the closing bracket.
  std::string rest = s.substr(open + 5, s.size() - open - 6);  // a:b[*]:tag
  // rest is both input and output, which works because leading_int reads the number before it
  // overwrites *rest.
  if (!leading_int(rest, &r->bit_min, &rest) || !starts_with(rest, ":")) return false;
  if (!leading_int(rest.substr(1), &r->bit_max_stage, &rest)) return false;
  r->stop_marker = starts_with(rest, "*");
  if (r->stop_marker) rest = rest.substr(1);
  if (!starts_with(rest, ":")) return false;
  r->tag = rest.substr(1);
  return true;
}

// "<number>: <count> additional factors not shown"
bool parse_not_shown(const std::string& s, result_line_t* r) {
  const size_t colon = s.find(": ");
  if (colon == std::string::npos || !ends_with(s, " additional factors not shown")) return false;
  std::string rest;
  if (!leading_int(s.substr(colon + 2), &r->count, &rest) || rest != " additional factors not shown") return false;
  r->name = s.substr(0, colon);
  return !r->name.empty() && r->name.find(' ') == std::string::npos;
}

// "no factor for <number> in <range> [<tag>]" or
// "found <count> factor[s] for <number> in <range>[ (partially tested)] [<tag>]"
// ("no factor" lines may be partially tested too: a stage cut short)
bool parse_stage(const std::string& s, result_line_t* r) {
  std::string rest;
  if (starts_with(s, "no factor for ")) {
    r->count = 0;
    rest = s.substr(14);
  } else if (starts_with(s, "found ")) {
    if (!leading_int(s.substr(6), &r->count, &rest) || r->count < 1) return false;
    const char* word = r->count == 1 ? " factor for " : " factors for ";
    if (!starts_with(rest, word)) return false;
    rest = rest.substr(std::strlen(word));
  } else {
    return false;
  }
  const size_t in = rest.find(" in ");
  const size_t open = rest.rfind(" [vorn ");
  if (in == std::string::npos || open == std::string::npos || open < in || !ends_with(rest, "]")) return false;
  r->name = rest.substr(0, in);
  r->tag = rest.substr(open + 2, rest.size() - open - 3);
  r->range = rest.substr(in + 4, open - in - 4);
  r->partial = ends_with(r->range, " (partially tested)");
  if (r->partial) r->range.resize(r->range.size() - 19);
  return starts_with(r->range, "k range: ") && ends_with(r->range, "-bit factors)");
}

bool parse_unprefixed(const std::string& s, result_line_t* r) {
  *r = result_line_t{};
  // The parsers may fill some fields before they fail, so kind is set only after one of them has
  // accepted the whole line.
  r->text = s;
  if (parse_stage(s, r)) {
    r->kind = RESULT_LINE_STAGE;
  } else if (parse_factor(s, r)) {
    r->kind = RESULT_LINE_FACTOR;
  } else if (parse_not_shown(s, r)) {
    r->kind = RESULT_LINE_NOT_SHOWN;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int parse_result_line(const std::string& line, result_line_t* r) {
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // The line is tried whole first, so one without a prefix is never cut.
  if (parse_unprefixed(s, r)) return r->kind;
  // The identifiers of the prefix may themselves hold ", ": try each end.
  if (starts_with(s, "UID: ")) {
    // With the user "a, b", the first cut of "UID: a, b/pc, no factor for ..." leaves "b/pc, no
    // factor for ...", which no parser accepts; the second leaves the stage line.
    for (size_t at = s.find(", "); at != std::string::npos; at = s.find(", ", at + 1)) {
      if (parse_unprefixed(s.substr(at + 2), r)) return r->kind;
    }
  }
  *r = result_line_t{};
  // No form matched, so the text keeps its prefix, if it had one.
  r->text = s;
  return RESULT_LINE_OTHER;
}
