// The lines of checkpoint files. Current format, after the range prefix:
//   " <last class> <factors> <k done in the next class> <n listed>" then " <digits>"
//   (" <digits>/<m>" for the k*2^n+1 kind) for each listed factor, then " %08X",
// the CRC-32 of everything before that space. Earlier format: " <last class>
// <factors> %08X", at most 99 characters in all.
#include "files/checkpoint_line.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "files/scan_int.h"
#include "kernels/classes.h"
#include "kernels/result_layout.h"
#include "krange/krange.h"
#include "report/version.h"

namespace {

// Also the answer for a listed factor that does not read and for progress the next class cannot
// have, so it covers more than the two counts it names.
const char* const kCounts = "its class or factor count is missing or impossible";
const char* const kChecksum = "its checksum does not match its content (damaged or edited)";

// The most factors a stage can have counted in `classes` classes: each class
// counts at most RES_COUNT_LIMIT of them, and no k gives more than one.
uint64_t possible_factors(uint64_t k_lo, uint64_t k_hi, uint64_t classes) {
  const uint64_t by_classes = classes * RES_COUNT_LIMIT;
  // An empty range (k_hi below k_lo) allows no factor; without the test the unsigned subtraction
  // would wrap to a huge bound. For k 10 to 12 the bound is 3.
  const uint64_t by_k = k_hi >= k_lo ? k_hi - k_lo + 1 : 0;
  return by_classes < by_k ? by_classes : by_k;
}

// Counts the needed classes from 0 through last_class, that one included; -1 gives 0, which then
// allows no factors.
uint64_t classes_up_to(const stage_t& s, uint64_t k_lo, int last_class) {
  uint64_t classes = 0;
  for (int c = 0; c <= last_class && c < CLASS_MODULUS; c++) classes += class_needed(s.fermat, s.exponent, k_lo, c);
  return classes;
}

// The first needed class after `last_class`, or -1.
int next_needed_class(const stage_t& s, uint64_t k_lo, int last_class) {
  // A last_class of -1 starts the search at class 0, and the final class leaves nothing to search.
  for (int c = last_class + 1; c < CLASS_MODULUS; c++)
    if (class_needed(s.fermat, s.exponent, k_lo, c)) return c;
  return -1;
}

// Everything between the prefix and the checksum, starting with its own space. Class 12, one
// factor, 500 k done and the factor 23 give " 12 1 500 1 23". parse_current renders its parsed
// values through this again to test the checksum, so writer and reader share one spelling.
std::string body(const stage_t& stage, const checkpoint_state_t& state) {
  // The four numbers take at most 66 characters with their spaces; the digits of factors go
  // straight into the string and need no room here.
  char text[80];
  std::snprintf(text, sizeof(text), " %d %d %" PRIu64 " %zu", state.last_class, state.factors, state.class_k_done,
                state.listed.size());
  std::string out = text;
  for (const json_factor_t& f : state.listed) {
    out += ' ';
    out += f.digits;
    if (stage.fermat) {
      std::snprintf(text, sizeof(text), "/%d", f.fermat_m);
      out += text;
    }
  }
  return out;
}

std::string with_checksum(const std::string& text) {
  char crc[16];
  // The separating space is added after the CRC is taken, so the sum covers the text without it.
  std::snprintf(crc, sizeof(crc), " %08X", (unsigned)checkpoint_checksum(text.data(), (int)text.size()));
  return text + crc;
}

bool all_digits(const std::string& s) {
  // The empty case is refused here, so callers may look at the first digit afterwards.
  if (s.empty() || s.size() > 100) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool read_u64(const std::string& s, uint64_t* value) {
  if (!all_digits(s) || s.size() > 20) return false;
  unsigned long long v = 0;
  for (char c : s) {
    // Tests before multiplying that v * 10 + digit still fits. With v = 1844674407370955161 a next
    // digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - (unsigned)(c - '0')) / 10) return false;
    v = v * 10 + (unsigned)(c - '0');
  }
  *value = v;
  return true;
}

bool read_factor(const std::string& s, int fermat, json_factor_t* f) {
  const size_t slash = s.find('/');
  if (!fermat) {
    f->digits = s;
    f->fermat_m = 0;
    // A slash fails all_digits, so an entry of the k*2^n+1 kind is refused here. A leading zero is
    // refused too, and with it the number 0.
    return all_digits(s) && s[0] != '0';
  }
  if (slash == std::string::npos) return false;
  f->digits = s.substr(0, slash);
  // The character after the slash must itself be a digit, so a sign or blank there is refused
  // whatever scan_int accepts. When the slash comes last, that character is the terminating null
  // and fails as well.
  return all_digits(f->digits) && f->digits[0] != '0' &&
         scan_int(s.c_str() + slash + 1, &f->fermat_m, int_overflow::refuse, int_rest::refuse) && f->fermat_m >= 0 &&
         s[slash + 1] >= '0' && s[slash + 1] <= '9';
}

std::vector<std::string> split_spaces(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  // The bound includes the end of the text, so a trailing space yields a final empty field.
  // Doubled spaces yield empty fields too, which upsets the field count in parse_current.
  while (at <= text.size()) {
    const size_t end = text.find(' ', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Why a text does not start with the range prefix `expected` of this stage.
checkpoint_verdict why_not_this_range(const std::string& text, const std::string& expected, bool legacy,
                                      std::string* reason) {
  const char* version_wanted = legacy ? VORN_VERSION : CHECKPOINT_VERSION;
  unsigned e;
  int b0, b1, classes, chars = 0;
  unsigned long long k0, k1;
  char version[16];
  *reason = "it is not a checkpoint file";
  if (legacy && text.size() > 99) return checkpoint_verdict::refused;
  const std::string head = text.substr(0, 99);
  // %n is not counted among the 7 conversions, and chars stays 0 when the colon is missing, hence
  // the separate test. The width 15 keeps the version inside its 16 bytes.
  if (std::sscanf(head.c_str(), "%u %d %d %llu %llu %d %15[^: ]:%n", &e, &b0, &b1, &k0, &k1, &classes, version,
                  &chars) != 7 ||
      chars == 0)
    return checkpoint_verdict::refused;
  if (classes != CLASS_MODULUS) {
    *reason = "it is not a checkpoint file of this program";
    return checkpoint_verdict::refused;
  }
  // Tested before the range, so other_range is answered only for a file of the wanted version.
  if (std::strcmp(version, version_wanted) != 0) {
    *reason = std::string("it was written by version ") + version;
    return checkpoint_verdict::refused;
  }
  if ((size_t)chars != expected.size() || text.compare(0, expected.size(), expected) != 0) {
    *reason = "it belongs to another bit level or k range";
    return checkpoint_verdict::other_range;
  }
  // Reached when the prefix does match but is over the 69 characters checkpoint_parse allows the
  // earlier format; the first reason then stands.
  return checkpoint_verdict::refused;
}

checkpoint_verdict refuse(std::string* reason, const char* why) {
  *reason = why;
  return checkpoint_verdict::refused;
}

checkpoint_verdict parse_legacy(const std::string& text, size_t prefix, const stage_t& stage, uint64_t k_lo,
                                uint64_t k_hi, int nocheck, checkpoint_state_t* state, std::string* reason) {
  const char* p = text.c_str() + prefix;
  int last_class = -1, factors = 0;
  const bool counts = scan_int(p, &last_class, int_overflow::refuse, int_rest::ignore, &p) &&
                      scan_int(p, &factors, int_overflow::refuse, int_rest::ignore, &p);
  // The unsigned cast turns a negative class into a huge number, so one comparison refuses both
  // ends. Unlike the current format, -1 is refused here.
  if (!counts || (unsigned)last_class > CLASS_MODULUS - 1 || factors < 0 ||
      (uint64_t)factors > possible_factors(k_lo, k_hi, classes_up_to(stage, k_lo, last_class)))
    return refuse(reason, kCounts);
  char values[40];
  std::snprintf(values, sizeof(values), " %d %d", last_class, factors);
  // The line is rebuilt from the parsed values and compared whole, so extra text or another
  // spelling of a number fails too. With nocheck, whatever follows the two counts is ignored.
  if (!nocheck && text != with_checksum(text.substr(0, prefix) + values)) return refuse(reason, kChecksum);
  *state = checkpoint_state_t{};
  state->last_class = last_class;
  state->factors = factors;
  return checkpoint_verdict::valid;
}

checkpoint_verdict parse_current(const std::string& text, size_t prefix, const stage_t& stage, uint64_t k_lo,
                                 uint64_t k_hi, int nocheck, checkpoint_state_t* state, std::string* reason) {
  if (text.size() == prefix || text[prefix] != ' ') return refuse(reason, kCounts);
  const std::vector<std::string> t = split_spaces(text.substr(prefix + 1));
  checkpoint_state_t s;
  int listed = 0;
  // Four counts, the listed factors and the checksum make listed + 5 fields: two factors need 7.
  // The size test comes first because the rest index t. Fewer factors may be listed than counted,
  // never more.
  if (t.size() < 5 || !scan_int(t[0].c_str(), &s.last_class, int_overflow::refuse, int_rest::refuse) ||
      !scan_int(t[1].c_str(), &s.factors, int_overflow::refuse, int_rest::refuse) || !read_u64(t[2], &s.class_k_done) ||
      !scan_int(t[3].c_str(), &listed, int_overflow::refuse, int_rest::refuse) || s.last_class < -1 ||
      s.last_class > CLASS_MODULUS - 1 || s.factors < 0 || listed < 0 || listed > s.factors ||
      t.size() != (size_t)listed + 5)
    return refuse(reason, kCounts);
  for (int i = 0; i < listed; i++) {
    json_factor_t f;
    if (!read_factor(t[4 + (size_t)i], stage.fermat, &f)) return refuse(reason, kCounts);
    s.listed.push_back(f);
  }
  // The class in progress must be one the stage needs, with k left in it.
  uint64_t classes = classes_up_to(stage, k_lo, s.last_class);
  if (s.class_k_done > 0) {
    const int c = next_needed_class(stage, k_lo, s.last_class);
    const uint64_t first = k_lo + (uint64_t)(c < 0 ? 0 : c);
    // A sum that wrapped past 64 bits shows as first < k_lo. The quotient is one less than the
    // number of k in the class, so at least one must remain: if k_hi is first + 3 * CLASS_MODULUS,
    // the class has 4 k and at most 3 may be done.
    if (c < 0 || first < k_lo || first > k_hi || s.class_k_done > (k_hi - first) / CLASS_MODULUS)
      return refuse(reason, kCounts);
    // The class in progress may already have given factors, so it counts towards the bound.
    classes++;
  }
  if ((uint64_t)s.factors > possible_factors(k_lo, k_hi, classes)) return refuse(reason, kCounts);
  // With nocheck the checksum field must still be present, but its value is not looked at. *state
  // is written only after every test has passed.
  if (!nocheck && text != with_checksum(text.substr(0, prefix) + body(stage, s))) return refuse(reason, kChecksum);
  *state = s;
  return checkpoint_verdict::valid;
}

}  // namespace

// Used both to write a line and to recognise one, so a file matches a stage only when this text
// agrees character for character.
std::string checkpoint_prefix(const stage_t& s, const char* version) {
  uint64_t k_min, k_max;
  stage_k_range(s, &k_min, &k_max);
  char text[120];
  std::snprintf(text, sizeof(text), "%u %d %d %" PRIu64 " %" PRIu64 " %d %s:", s.exponent, s.bit_min, s.bit_max, k_min,
                k_max, CLASS_MODULUS, version);
  return text;
}

std::string checkpoint_line(const stage_t& stage, const checkpoint_state_t& state) {
  // No line feed is added; checkpoint_parse compares the whole text, so one left at the end would
  // fail the checksum.
  return with_checksum(checkpoint_prefix(stage, CHECKPOINT_VERSION) + body(stage, state));
}

checkpoint_verdict checkpoint_parse(const std::string& text, const stage_t& stage, bool legacy, int nocheck,
                                    checkpoint_state_t* state, std::string* reason) {
  const char* version = legacy ? VORN_VERSION : CHECKPOINT_VERSION;
  const std::string prefix = checkpoint_prefix(stage, version);
  // The earlier format is one line of at most 99 characters.
  if ((legacy && (prefix.size() > 69 || text.size() > 99)) || text.compare(0, prefix.size(), prefix) != 0)
    return why_not_this_range(text, prefix, legacy, reason);
  // Only a text with this stage's prefix gets here, so these limits are the ones the file names.
  uint64_t k_lo, k_hi;
  stage_k_range(stage, &k_lo, &k_hi);
  return legacy ? parse_legacy(text, prefix.size(), stage, k_lo, k_hi, nocheck, state, reason)
                : parse_current(text, prefix.size(), stage, k_lo, k_hi, nocheck, state, reason);
}
