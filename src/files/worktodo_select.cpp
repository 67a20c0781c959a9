// Choosing the next assignment: the plausibility test of a parsed line and the
// scan of the work file for its first usable line, with the reason for every
// line skipped.
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "files/regular_file.h"
#include "files/worktodo.h"

namespace {

// One table row; both ends of the exponent range and of the bit range are inclusive. A double
// Mersenne row holds a single exponent, so its low and high are equal.
struct bit_window_t {
  unsigned exponent_low;  // double Mersenne: the exponent; Fermat: first n of the band
  unsigned exponent_high;
  int bit_min_low;
  int bit_max_high;
};

// Each row runs from p + 20 to p + 64 bits, as 31 gives 51 to 95. With q = 2k(2^p - 1) + 1, that
// upper end keeps k near 2^63 at most, inside 64 bits.
constexpr bit_window_t kMersenneWindows[] = {
    {31, 31, 51, 95}, {61, 61, 81, 125}, {89, 89, 109, 153}, {107, 107, 127, 171}, {127, 127, 147, 191},
};

// The bands join without gap or overlap from n = 28 to 223, so an n in that range matches exactly
// one row; valid_assignment relies on this.
constexpr bit_window_t kFermatBands[] = {
    {28, 31, 64, 96},     {32, 63, 64, 128},    {64, 95, 96, 160},    {96, 127, 128, 183},
    {128, 159, 160, 215}, {160, 191, 192, 247}, {192, 223, 224, 252},
};

// Linear search for the row whose range holds the exponent; nullptr when none does.
const bit_window_t* find_window(const bit_window_t* table, size_t n, unsigned exponent) {
  for (size_t i = 0; i < n; i++) {
    if (exponent >= table[i].exponent_low && exponent <= table[i].exponent_high) return &table[i];
  }
  return nullptr;
}

// `w` must not be null, so callers settle that the exponent has a row first.
bool inside(const bit_window_t* w, int bit_min, int bit_max) {
  return bit_min >= w->bit_min_low && bit_max <= w->bit_max_high;
}

// With warn-once on, the lines already warned about in this run: each line's
// text with its place among the lines of the same text, which stays when
// lines above it are removed.
bool warn_once = false;
std::set<std::string> warned;

void print_skip(unsigned line, const char* work_file, const char* reason) {
  std::printf("WARNING: ignoring line %u in \"%s\"! Reason: %s\n", line, work_file, reason);
}

}  // namespace

// Returns false and leaves both outputs untouched for an exponent without a row. For Fermat
// numbers the band's upper end is lowered to n + 64 where that is smaller: n = 28 gives 92 instead
// of 96, while n = 127 keeps 183, since 191 is above it.
bool accepted_bit_levels(int is_fermat, unsigned exponent, int* lowest, int* highest) {
  const bit_window_t* w = is_fermat ? find_window(kFermatBands, std::size(kFermatBands), exponent)
                                    : find_window(kMersenneWindows, std::size(kMersenneWindows), exponent);
  if (w == nullptr) return false;
  *lowest = w->bit_min_low;
  *highest = w->bit_max_high;
  // k = (q - 1) / 2^n must stay below 2^64.
  if (is_fermat && (int64_t)exponent + 64 < *highest) *highest = (int)exponent + 64;
  return true;
}

// Gives the band as the table has it, without the n + 64 cap of accepted_bit_levels: n = 28 yields
// 28, 31, 64 and 96. Outside the bands all four outputs are 0.
void fermat_band(unsigned exponent, unsigned* first_n, unsigned* last_n, int* band_low, int* band_high) {
  const bit_window_t* w = find_window(kFermatBands, std::size(kFermatBands), exponent);
  *first_n = w ? w->exponent_low : 0;
  *last_n = w ? w->exponent_high : 0;
  *band_low = w ? w->bit_min_low : 0;
  *band_high = w ? w->bit_max_high : 0;
}

const char* worktodo_skip_reason(int result) {
  switch (result) {
    case WORKTODO_TOO_LONG: return "line is too long";
    case WORKTODO_BAD_PREFIX: return "doesn't begin with Factor=";
    case WORKTODO_BAD_FORMAT: return "invalid format";
    case WORKTODO_MERSENNE: return "Use tolvar to factor Mersenne numbers";
    default: return "invalid data";
  }
}

// The fixed text for the result code, followed by the parser's own detail when it left one in
// `a.refusal`.
std::string worktodo_refusal(int result, const assignment_t& a) {
  std::string reason = worktodo_skip_reason(result);
  if (a.refusal[0] != '\0') reason += std::string(": ") + a.refusal;
  return reason;
}

// Returns 1 for a usable assignment, else 0; the warning is printed only from verbosity 1 up.
int valid_assignment(int is_fermat, unsigned exponent, int bit_min, int bit_max, int verbosity) {
  const char* warning = nullptr;
  if (!is_fermat) {
    const bit_window_t* w = find_window(kMersenneWindows, std::size(kMersenneWindows), exponent);
    if (w == nullptr) {
      warning = "WARNING: Only double Mersennes 31, 61, 89, 107, 127 are supported!";
    } else if (!inside(w, bit_min, bit_max)) {
      warning = "WARNING: bit range doesn't make sense!";
    }
  } else if (exponent <= 27) {
    warning = "WARNING: Exponents <= 27 are not supported in Fermat factoring!";
  } else if (exponent >= 224) {
    warning = "WARNING: Exponents >= 224 are not supported in Fermat factoring!";
  } else {
    // k = (q - 1) / 2^n must stay below 2^64.
    const bit_window_t* w = find_window(kFermatBands, std::size(kFermatBands), exponent);
    // `w` needs no null test, as the branches above leave only n = 28 to 223. The 64-bit casts
    // keep the difference signed; in unsigned arithmetic a bit_max below the exponent would wrap
    // to a huge value. For n = 28, bit_max 92 passes and 93 is refused.
    if (!inside(w, bit_min, bit_max) || (int64_t)bit_max - (int64_t)exponent > 64) {
      warning = "WARNING: bit range isn't supported!";
    }
  }
  if (warning == nullptr) return 1;
  if (verbosity >= 1) {
    std::printf("%s\n", warning);
    std::printf("         Ignoring TF exponent %u from 2^%d to 2^%d!\n", exponent, bit_min, bit_max);
  }
  return 0;
}

// Either setting forgets the earlier warnings, so each call starts afresh.
void worktodo_warn_once(bool on) {
  warn_once = on;
  warned.clear();
}

// Returns 0 with the first usable line, 1 when the file can't be opened and 2 when no line is
// usable. `*assignment` and `key_out` are written only on 0, and `key_out` needs room for a whole
// assignment_key field.
int get_next_runnable_assignment(const char* work_file, stage_t* assignment, char* key_out, int verbosity,
                                 assignment_filter_t runnable, void* context) {
  FILE* f = open_regular_for_reading(work_file);
  if (f == nullptr) {
    std::printf("Can't open workfile %s\n", work_file);
    return 1;
  }
  skip_utf8_bom(f);
  assignment_t a{};
  char line[WORKTODO_LINE_CHARS + 1];
  char* tail = nullptr;
  std::string raw;
  std::map<std::string, int> copies;
  for (unsigned number = 1;; number++) {
    const int r = parse_worktodo_line_raw(f, &a, line, &tail, &raw);
    if (r == WORKTODO_EOF) break;
    if (r == WORKTODO_BLANK || r == WORKTODO_COMMENT) continue;
    // Two identical lines get the keys text#0 and text#1, so each is warned about once.
    const std::string key = raw + "#" + std::to_string(copies[raw]++);
    const int v = warn_once && warned.count(key) != 0 ? 0 : verbosity;
    // A quiet scan doesn't mark the line, so a later scan with verbosity on still warns.
    if (v >= 1 && warn_once) warned.insert(key);
    if (r == WORKTODO_OK) {
      if (valid_assignment(a.kind == 2, a.exponent, a.bit_min, a.bit_max, v)) {
        const stage_t found{a.kind == 2 ? 1 : 0, a.exponent, a.bit_min, a.bit_max, a.k_min, a.k_max};
        if (runnable != nullptr && !runnable(found, context)) {
          if (v >= 1) print_skip(number, work_file, "no enabled kernel for its next bit level");
          // The line has had its warning; falling through would print a second one with a wrong
          // reason.
          continue;
        }
        std::fclose(f);
        *assignment = found;
        if (key_out != nullptr) std::snprintf(key_out, sizeof(a.assignment_key), "%s", a.assignment_key);
        return 0;
      }
    }
    if (v >= 1) print_skip(number, work_file, worktodo_reason(r, a, raw).c_str());
  }
  std::fclose(f);
  return 2;
}
