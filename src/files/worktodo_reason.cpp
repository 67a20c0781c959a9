// The reasons given for a refused work-file line: the cause, named from the
// line's own text (reversed bounds, a bit level outside the number's range, a
// blank in the key, a word after a bound, a line too long), and what would be
// accepted. A warning and vorn -check give the same text.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "files/worktodo.h"

namespace {

// Works out why a line was refused by reading its text a second time, because the parser hands
// back little more than a result code. worktodo_reason strips the line end and prefers a refusal
// the parser has recorded; otherwise reason_of_line picks a diagnosis by result. For format and
// data errors split_line first cuts the line into parts, from which the diagnosis compares numbers
// or rebuilds a corrected line. When such a diagnosis finds no cause it returns an empty string,
// which leaves the bare reason.
bool starts_comment(const std::string& s, size_t i) {
  return i + 1 < s.size() && ((s[i] == '/' && s[i + 1] == '/') || (s[i] == '\\' && s[i + 1] == '\\'));
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace((unsigned char)s[a])) a++;
  while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
  return s.substr(a, b - a);
}

// The line without its line end.
std::string line_of(const std::string& raw) {
  std::string s = raw.substr(0, raw.find('\n'));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// The line's parts: "MMFactor" or "FermatFactor" as written, the fields
// between commas (up to a comment), and the comment with the blanks before it.
struct line_parts_t {
  std::string word;
  std::vector<std::string> fields;
  std::string comment;
};

// False without an "=". Otherwise there is at least one field, since the text after the last comma
// is added even when empty, so callers can take fields.size() - 1 as the comma count.
// "MMFactor=127,70,71 // x" gives three fields and the comment " // x", whose leading blank keeps
// the spacing when the parts are joined again.
bool split_line(const std::string& line, line_parts_t* p) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  p->word = trim(line.substr(0, eq));
  size_t end = eq + 1;
  while (end < line.size() && !starts_comment(line, end)) end++;
  size_t field_end = end;
  while (field_end > eq + 1 && std::isspace((unsigned char)line[field_end - 1])) field_end--;
  p->comment = line.substr(field_end);
  const std::string fields = line.substr(eq + 1, field_end - eq - 1);
  size_t start = 0;
  for (;;) {
    const size_t comma = fields.find(',', start);
    p->fields.push_back(fields.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// The number at the start of a field (after blanks), and what follows it.
bool number_and_rest(const std::string& field, double* value, std::string* number, std::string* rest) {
  const std::string t = trim(field);
  const char* begin = t.c_str();
  char* end = nullptr;
  if (!(std::isdigit((unsigned char)*begin) || *begin == '+' || *begin == '-' || *begin == '.')) return false;
  *value = std::strtod(begin, &end);
  if (end == begin) return false;
  *number = t.substr(0, (size_t)(end - begin));
  *rest = trim(std::string(end));
  return true;
}

// "MM127 accepts bit levels 147 to 191", and for a Fermat n why the band starts where it does.
std::string accepted_range(bool fermat, unsigned exponent) {
  int lo, hi;
  char text[200];
  if (!fermat && !accepted_bit_levels(0, exponent, &lo, &hi))
    return "only the double Mersenne numbers MM31, MM61, MM89, MM107 and MM127 are supported";
  if (fermat && (exponent <= 27 || exponent >= 224)) return "FermatFactor takes n from 28 to 223";
  accepted_bit_levels(fermat, exponent, &lo, &hi);
  if (!fermat) {
    std::snprintf(text, sizeof text, "MM%u accepts bit levels %d to %d", exponent, lo, hi);
    return text;
  }
  unsigned first, last;
  int band_lo, band_hi;
  fermat_band(exponent, &first, &last, &band_lo, &band_hi);
  std::snprintf(text, sizeof text,
                "n = %u accepts bit levels %d to %d (the kernels of n = %u to %u cover %d to %d bits", exponent, lo, hi,
                first, last, band_lo, band_hi);
  std::string s = text;
  // The parenthesis opened in the text above is still open here. A top level below what the band's
  // kernels cover comes from the limit on k, so that clause goes in before it closes.
  if (hi < band_hi) s += ", and k stays below 2^64";
  return s + ")";
}

// The line with its two bounds swapped.
std::string swapped(const std::string& line, const line_parts_t& p) {
  const size_t eq = line.find('=');
  std::string out = line.substr(0, eq + 1);
  const size_t n = p.fields.size();
  for (size_t i = 0; i < n; i++) {
    if (i > 0) out += ",";
    // Counting from the end finds the two bounds with or without a key in front; the caller has
    // made sure of three or four fields. 127,75,70 becomes 127,70,75.
    out += i == n - 2 ? p.fields[n - 1] : i == n - 1 ? p.fields[n - 2] : p.fields[i];
  }
  return out + p.comment;
}

std::string bad_prefix(const std::string& line) {
  const std::string t = trim(line);
  static const char* const kWords[] = {"MMFactor", "FermatFactor", "Factor"};
  for (const char* word : kWords) {
    const size_t n = std::strlen(word);
    // The length test comes first so that t[n] exists. Only a word followed by a blank goes on:
    // "MMFactor =127,70,71" matches with n = 8, and the message shows it with the blank removed.
    if (t.size() <= n || strncasecmp(t.c_str(), word, n) != 0 || !std::isspace((unsigned char)t[n])) continue;
    size_t eq = n;
    while (eq < t.size() && std::isspace((unsigned char)t[eq])) eq++;
    if (eq < t.size() && t[eq] == '=') {
      return std::string(": no blank may stand between ") + t.substr(0, n) + " and its \"=\" (" + t.substr(0, n) +
             t.substr(eq) + " would be accepted)";
    }
  }
  return ": a line begins with MMFactor= or FermatFactor=";
}

std::string bad_format(const std::string& line, const line_parts_t& p) {
  const size_t commas = p.fields.size() - 1;
  if (commas != 2 && commas != 3) {
    return ": " + std::to_string(commas) + " comma" + (commas == 1 ? "" : "s") + "; a line has 2 (" + p.word +
           "=p,lower,upper) or 3 (with a key in front)";
  }
  const size_t first = commas == 3 ? 1 : 0;
  static const char* const kNames[] = {"exponent", "lower bound", "upper bound"};
  for (size_t i = 0; i < 3; i++) {
    double v;
    std::string number, rest;
    if (!number_and_rest(p.fields[first + i], &v, &number, &rest))
      return std::string(": no number where the ") + kNames[i] + " should be";
    // Text after the exponent is not reported, because the parser skips from its digits to the
    // next comma; text after a bound does make it refuse the line.
    if (i == 0 || rest.empty()) continue;
    std::string fixed = line.substr(0, line.find('=') + 1);
    for (size_t f = 0; f < p.fields.size(); f++) {
      if (f > 0) fixed += ",";
      // rest is the end of the trimmed field, so cutting off its length leaves the number: "71
      // abc" has 6 characters, 3 of them in rest, and "71 " remains. The line's own comment is not
      // copied.
      fixed += f == first + i ? trim(p.fields[f]).substr(0, trim(p.fields[f]).size() - rest.size()) : p.fields[f];
    }
    std::string s = std::string(": \"") + rest + "\" after the " + kNames[i] + " " + number;
    const std::string written = trim(p.fields[first + i]);
    const bool apart = std::isspace((unsigned char)written[number.size()]);
    // Only words set apart after the upper bound can become a comment; after the lower bound, //
    // would swallow the upper one.
    if (i == 2 && apart) {
      while (!fixed.empty() && fixed.back() == ' ') fixed.pop_back();
      // Leading # and ; marks are dropped, so "71 # note" is shown as "71 // note"; when there is
      // nothing but marks, they become the comment text.
      const std::string words = trim(
          rest.substr(rest.find_first_not_of("#;") == std::string::npos ? rest.size() : rest.find_first_not_of("#;")));
      s += "; a comment begins with // (" + fixed + " // " + (words.empty() ? rest : words) + " would be accepted)";
    } else {
      s += "; a bound is a number alone";
    }
    return s;
  }
  return "";
}

std::string bad_data(const std::string& line, const line_parts_t& p, bool fermat) {
  const size_t commas = p.fields.size() - 1;
  if (commas != 2 && commas != 3) return "";
  const size_t first = commas == 3 ? 1 : 0;
  double e, lo, hi;
  std::string number[3], rest;
  if (!number_and_rest(p.fields[first], &e, &number[0], &rest) ||
      !number_and_rest(p.fields[first + 1], &lo, &number[1], &rest) ||
      !number_and_rest(p.fields[first + 2], &hi, &number[2], &rest))
    return "";
  // This has to come before the cast of e to unsigned further down, since converting a double
  // outside that range is undefined.
  if (e < 0 || e > 4294967295.0) return ": the exponent " + number[0] + " is out of range";
  if (lo < 0) return ": the lower bound " + number[1] + " is negative";
  // Numbers below 1000 are bit levels and the others are multipliers k, so only two of one kind
  // can be compared: 2000 to 71 is not called reversed and goes on to the last message.
  const bool same_kind = (lo < 1000) == (hi < 1000);
  if (same_kind && lo > hi) {
    return ": the bounds are reversed, the lower bound " + number[1] + " is above the upper bound " + number[2] + " (" +
           swapped(line, p) + " would be accepted)";
  }
  if (same_kind && lo == hi) return ": the range is empty, both bounds are " + number[1];
  const std::string range = accepted_range(fermat, (unsigned)e);
  if (lo < 1000 && hi < 1000) return ": " + range;
  return ": a bound lies outside the bit levels that can be searched; " + range;
}

}  // namespace

namespace {

std::string reason_of_line(int result, const assignment_t& a, const std::string& line) {
  std::string reason = worktodo_skip_reason(result == 0 ? WORKTODO_BAD_DATA : result);
  if (result == WORKTODO_TOO_LONG) {
    // The limit shown is 99, because WORKTODO_LINE_CHARS counts the line feed and line.size() does
    // not.
    return reason + ": " + std::to_string(line.size()) + " characters, at most " +
           std::to_string(WORKTODO_LINE_CHARS - 1) + " are read (a key or comment may be shortened)";
  }
  if (result == WORKTODO_BAD_PREFIX) return reason + bad_prefix(line);
  line_parts_t parts;
  if (!split_line(line, &parts)) return reason;
  const bool fermat = strncasecmp(trim(line).c_str(), "FermatFactor", 12) == 0;
  if (result == WORKTODO_BAD_FORMAT) return reason + bad_format(line, parts);
  if (result == WORKTODO_BAD_DATA) return reason + bad_data(line, parts, fermat);
  // The parser fills in the exponent only once all fields have parsed, so the record can be used
  // here, while the bad data case above takes the exponent from the text.
  if (result == WORKTODO_OK) return reason + ": " + accepted_range(a.kind == 2, a.exponent);
  return reason;
}

}  // namespace

// A recorded refusal wins over a diagnosis from the text: for a bound of 85.5 the parser has
// already noted that it is not an integer. The parser gives its too-long result only when the part
// it kept parses, so another fault in a line of 120 characters would hide the length; the note at
// the end adds it.
std::string worktodo_reason(int result, const assignment_t& a, const std::string& raw) {
  const std::string line = line_of(raw);
  std::string reason = a.refusal[0] != '\0' ? worktodo_refusal(result == 0 ? WORKTODO_BAD_DATA : result, a)
                                            : reason_of_line(result, a, line);
  // Only the first characters were read: say so whatever else is wrong.
  if (result != WORKTODO_TOO_LONG && line.size() >= (size_t)WORKTODO_LINE_CHARS)
    reason += " (and the line is too long: " + std::to_string(line.size()) + " characters, at most " +
              std::to_string(WORKTODO_LINE_CHARS - 1) + " are read)";
  return reason;
}
