// Reads and parses one physical line of the work file into an assignment.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "files/worktodo.h"
#include "krange/krange.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_control(int c) { return (c >= 0 && c <= 0x1F) || c == 0x7F; }

const char* skip_space(const char* p) {
  while (is_space(*p)) p++;
  return p;
}

bool starts_comment(const char* p) { return (p[0] == '/' && p[1] == '/') || (p[0] == '\\' && p[1] == '\\'); }

bool has_prefix(const char* p, const char* prefix) { return strncasecmp(p, prefix, std::strlen(prefix)) == 0; }

// Length of the decimal floating-point number at p (sign, digits, optional
// fraction, optional exponent), 0 when there is none. Hex floats, inf and nan
// are not numbers here.
size_t decimal_length(const char* p) {
  size_t n = 0, digits = 0;
  if (p[n] == '+' || p[n] == '-') n++;
  while (is_digit(p[n])) n++, digits++;
  if (p[n] == '.') {
    n++;
    while (is_digit(p[n])) n++, digits++;
  }
  if (digits == 0) return 0;
  if (p[n] == 'e' || p[n] == 'E') {
    size_t e = n + 1;
    if (p[e] == '+' || p[e] == '-') e++;
    if (is_digit(p[e])) {
      while (is_digit(p[e])) e++;
      n = e;
    }
  }
  return n;
}

// The value of the decimal number of `len` characters at p, when it is an
// integer exactly as written: 2.5e7 and 86.0 are, 85.5 and 1e-1 are not (a
// double would round 20000100.0000000001 to one). Computed in integers, so a
// k of 19 digits is held exactly; *too_big when it needs more than 64 bits.
bool integer_value(const char* p, size_t len, bool* negative, uint64_t* value, bool* too_big) {
  size_t i = 0;
  *negative = p[i] == '-';
  if (p[i] == '+' || p[i] == '-') i++;
  char digits[WORKTODO_LINE_CHARS + 1];
  size_t n = 0, whole = 0;
  for (; i < len && is_digit(p[i]); i++, whole++) digits[n++] = p[i];
  if (i < len && p[i] == '.')
    for (i++; i < len && is_digit(p[i]); i++) digits[n++] = p[i];
  long exponent = 0;
  if (i < len && (p[i] == 'e' || p[i] == 'E')) {
    i++;
    const bool negative_exponent = p[i] == '-';
    if (p[i] == '+' || p[i] == '-') i++;
    for (; i < len && is_digit(p[i]); i++)
      if (exponent < 1000000) exponent = exponent * 10 + (p[i] - '0');
    if (negative_exponent) exponent = -exponent;
  }
  // Digits from this position on stand for fractions.
  const long point = (long)whole + exponent;
  for (size_t j = 0; j < n; j++)
    if ((long)j >= point && digits[j] != '0') return false;
  *too_big = false;
  unsigned __int128 v = 0;
  const unsigned __int128 limit = UINT64_MAX;
  for (long j = 0; j < point && !*too_big; j++) {
    v = v * 10 + (j < (long)n ? (unsigned)(digits[j] - '0') : 0);
    if (v == 0 && j >= (long)n) break;  // zeros stay zero
    *too_big = v > limit;
  }
  *value = (uint64_t)v;
  return true;
}

// The bit level whose k range holds k (k >= 1): the b with
// calculate_k_min(b) <= k <= calculate_k_max(b + 1), the ranges the stages
// search. Only b = exponent + width(k) - (kind == 1 ? 0 : 1) and the level
// below come into question; which one is decided in integers, so that a k
// just above a power of two, or a power of two itself, lands in the bit
// level that searches it (the bit levels of a double's log2 do not).
int64_t bit_level_of_k(int kind, unsigned exponent, uint64_t k) {
  const int fermat = kind == 1 ? 0 : 1;
  const int64_t width = 64 - __builtin_clzll(k);
  const int64_t top = (int64_t)exponent + width - fermat;
  // Beyond every bit level, or MM0: refused later in any case.
  if (top > 255 + 1 || (fermat == 0 && exponent == 0)) return top;
  return bit_level_first_k(fermat, exponent, (int)top) <= k ? top : top - 1;
}

// One bound of the range: below 1000 a bit level, else a multiplier k, whose
// bit level is the one its candidate lies in. Returns 0, or the parser result
// 4 / 6 (with the reason in `refusal` when the result does not say it).
int read_bound(const char* p, int kind, unsigned exponent, bool upper, int* bit, uint64_t* k, const char** end,
               char* refusal, size_t refusal_size) {
  p = skip_space(p);
  const size_t len = decimal_length(p);
  if (len == 0) return WORKTODO_BAD_FORMAT;
  char number[WORKTODO_LINE_CHARS + 1];
  std::memcpy(number, p, len);
  number[len] = '\0';
  *end = p + len;
  // Only the range error matters here: 1e400 and 1e-400 are no bounds.
  errno = 0;
  (void)std::strtod(number, nullptr);
  if (errno == ERANGE) return WORKTODO_BAD_DATA;
  // A bound is searched as written or not at all: rounding it would search
  // more or less than the line asks for.
  bool negative, too_big;
  uint64_t value;
  if (!integer_value(number, len, &negative, &value, &too_big)) {
    std::snprintf(refusal, refusal_size, "the %s bound %.60s is not an integer", upper ? "upper" : "lower", number);
    return WORKTODO_BAD_DATA;
  }
  if (too_big || (negative && value != 0)) return WORKTODO_BAD_DATA;

  if (value < 1000) {
    *bit = (int)value;
    *k = 0;
    return 0;
  }
  // Large k are held to a multiple of 1000 (the nearest; refused where 64
  // bits cannot hold it).
  if (value >= 1000000000000000ull) {
    if (value > UINT64_MAX - 500) return WORKTODO_BAD_DATA;
    value = (value + 500) / 1000 * 1000;
  }
  const int64_t level = bit_level_of_k(kind, exponent, value) + (upper ? 1 : 0);
  if (level > 255) return WORKTODO_BAD_DATA;
  *bit = (int)level;
  *k = value;
  return 0;
}

// The field text after the '=': [key,]exponent,lower,upper[tail].
int parse_fields(const char* text, int kind, assignment_t* a, const char** tail) {
  const char* p = skip_space(text);

  int commas = 0;
  for (const char* s = p; *s != '\0' && !starts_comment(s); s++) commas += (*s == ',');
  if (commas != 2 && commas != 3) return WORKTODO_BAD_FORMAT;
  if (commas == 3) {
    const char* comma = std::strchr(p, ',');
    const size_t n = (size_t)(comma - p);
    std::memcpy(a->assignment_key, p, n);
    a->assignment_key[n] = '\0';
    p = comma + 1;
  }

  p = skip_space(p);
  bool negative = false;
  if (*p == '+') {
    p++;
  } else if (*p == '-') {
    negative = true;
    p++;
  }
  if (!is_digit(*p)) return WORKTODO_BAD_FORMAT;
  uint64_t exponent = 0;
  bool too_big = false;
  for (; is_digit(*p); p++) {
    if (!too_big) exponent = exponent * 10 + (uint64_t)(*p - '0');
    if (exponent > 0xFFFFFFFFu) too_big = true;
  }
  if (too_big || (negative && exponent != 0)) return WORKTODO_BAD_DATA;

  int bit_min = 0, bit_max = 0;
  uint64_t k_min = 0, k_max = 0;
  p = std::strchr(p, ',');
  if (p == nullptr) return WORKTODO_BAD_FORMAT;
  int r = read_bound(p + 1, kind, (unsigned)exponent, false, &bit_min, &k_min, &p, a->refusal, sizeof(a->refusal));
  if (r != 0) return r;
  // A bound is read whole: "2e6e3" is no bound, not 2e6 with an ignored tail
  // that a rewrite would glue to the reprinted number.
  p = skip_space(p);
  if (*p != ',') return WORKTODO_BAD_FORMAT;
  if (bit_min < 0 || bit_min > 255) return WORKTODO_BAD_DATA;

  r = read_bound(p + 1, kind, (unsigned)exponent, true, &bit_max, &k_max, &p, a->refusal, sizeof(a->refusal));
  if (r != 0) return r;
  const char* after = skip_space(p);
  if (*after != '\0' && !starts_comment(after)) return WORKTODO_BAD_FORMAT;
  if (bit_max < 0 || bit_max > 255 || bit_min >= bit_max) return WORKTODO_BAD_DATA;
  // Both bounds as k: the bit levels can overlap while the k range is empty.
  if (k_min != 0 && k_max != 0 && k_min > k_max) return WORKTODO_BAD_DATA;

  a->kind = kind;
  a->exponent = (unsigned)exponent;
  a->bit_min = bit_min;
  a->bit_max = bit_max;
  a->k_min = k_min;
  a->k_max = k_max;
  *tail = p;
  return 0;
}

}  // namespace

int parse_worktodo_line_raw(FILE* file, assignment_t* a, char* line_copy, char** tail, std::string* raw) {
  int n = 0;
  while (n < WORKTODO_LINE_CHARS) {
    const int c = std::getc(file);
    if (c == EOF) break;
    line_copy[n++] = (char)c;
    if (c == '\n') break;
  }
  line_copy[n] = '\0';
  *tail = line_copy;
  if (raw != nullptr) raw->assign(line_copy, (size_t)n);
  if (n == 0) return WORKTODO_EOF;

  // Over-long line: drop the rest up to the first control character.
  bool too_long = false;
  if (n == WORKTODO_LINE_CHARS && line_copy[n - 1] != '\n') {
    int c = std::getc(file);
    if (c != EOF) {
      too_long = true;
      for (;;) {
        if (raw != nullptr) raw->push_back((char)c);
        if (is_control(c)) break;
        c = std::getc(file);
        if (c == EOF) break;
      }
    }
  }

  a->assignment_key[0] = '\0';
  a->refusal[0] = '\0';
  // The line is read as a C string, so a NUL byte would hide what follows it, and a
  // rewrite would lose it: such a line is refused and stays as it is.
  if (std::memchr(line_copy, '\0', (size_t)n) != nullptr) {
    std::snprintf(a->refusal, sizeof a->refusal, "the line holds a NUL byte");
    return WORKTODO_BAD_DATA;
  }
  const char* p = skip_space(line_copy);
  if (*p == '\0') return WORKTODO_BLANK;
  if (starts_comment(p)) return WORKTODO_COMMENT;
  if (has_prefix(p, "Factor=")) {
    a->kind = 0;
    return WORKTODO_MERSENNE;
  }
  int kind;
  if (has_prefix(p, "MMFactor=")) {
    kind = 1;
  } else if (has_prefix(p, "FermatFactor=")) {
    kind = 2;
  } else {
    return WORKTODO_BAD_PREFIX;
  }
  a->kind = kind;

  const char* end = nullptr;
  const int r = parse_fields(std::strchr(p, '=') + 1, kind, a, &end);
  if (r != 0) return r;
  *tail = line_copy + (end - line_copy);
  return too_long ? WORKTODO_TOO_LONG : WORKTODO_OK;
}

int parse_worktodo_line(FILE* file, assignment_t* assignment, char* line_copy, char** tail) {
  return parse_worktodo_line_raw(file, assignment, line_copy, tail, nullptr);
}
