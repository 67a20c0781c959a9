// The line that replaces a partly done assignment: it must always be one the
// reader takes, meaning exactly the remaining work. A table of the lines that
// grow when reprinted, and random lines of every shape checked by reading
// every rewrite back with the parser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "common/seed.h"
#include "common/temp_dir.h"
#include "files/worktodo.h"

namespace {

std::string padded(const std::string& text, size_t length, char fill = 'c') {
  return text + std::string(length > text.size() ? length - text.size() : 0, fill);
}

struct reprint_case_t {
  const char* name;
  std::string before;
  unsigned exponent;
  int bit_min, bit_max;
  uint64_t k_min, k_max;
  int bit_min_new;
  std::string after;
  int result;
};

const reprint_case_t kReprintCases[] = {
    // 2000000000 is seven characters longer than 2e9: the line keeps the text it had.
    {"a k bound keeps its short form", padded("MMFactor=127,1e6,2e9 // ", 99) + "\n", 127, 147, 159, 1000000,
     2000000000, 148, padded("MMFactor=127,148,2e9 // ", 99) + "\n", 0},
    {"a shorter full form is still used", "MMFactor=61,1e6,2.0000e6 // k\n", 61, 81, 83, 1000000, 2000000, 82,
     "MMFactor=61,82,2000000 // k\n", 0},
    // 99 -> 100 is one character more: the blanks before the comment go.
    {"the blanks before a comment give way", padded("MMFactor=61,99,125 // ", 99) + "\n", 61, 99, 125, 0, 0, 100,
     padded("MMFactor=61,100,125// ", 99) + "\n", 0},
    {"a comment without room moves above its line", padded("MMFactor=61,99,125//", 98) + "\r\n", 61, 99, 125, 0, 0, 100,
     padded("//", 80) + "\r\nMMFactor=61,100,125\r\n", 0},
    {"the last line without a line feed", padded("MMFactor=61,99,125\\\\", 99), 61, 99, 125, 0, 0, 100,
     padded("\\\\", 81) + "\nMMFactor=61,100,125", 0},
    // Nothing can be left out of the fields themselves: the work file stays as it was.
    {"a key too long for the rewritten line", "MMFactor=" + std::string(80, 'k') + ",61,99,125\n", 61, 99, 125, 0, 0,
     100, "MMFactor=" + std::string(80, 'k') + ",61,99,125\n", 7},
};

using Reprint = TempDirTest;

TEST_F(Reprint, LinesThatGrow) {
  for (const reprint_case_t& c : kReprintCases) {
    SCOPED_TRACE(c.name);
    write_file("worktodo.txt", c.before);
    EXPECT_EQ(clear_assignment("worktodo.txt", {0, c.exponent, c.bit_min, c.bit_max, c.k_min, c.k_max}, c.bit_min_new),
              c.result);
    EXPECT_EQ(read_file("worktodo.txt"), c.after);
    EXPECT_FALSE(file_exists("__worktodo__.tmp"));
  }
}

// Parses the last line of `text`, after any comment lines: true with the
// fields when it is a well-formed line.
bool parse_last(const std::string& text, assignment_t* a, int* comments) {
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  char line[101];
  char* tail = nullptr;
  int r;
  *comments = 0;
  while ((r = parse_worktodo_line(f, a, line, &tail)) == WORKTODO_COMMENT) (*comments)++;
  const bool more = std::getc(f) != EOF;
  std::fclose(f);
  return r == WORKTODO_OK && !more;
}

std::string random_number(std::mt19937& rng, double value, bool as_k) {
  char text[64];
  switch (rng() % 4) {
    case 0: std::snprintf(text, sizeof text, "%.0f", value); break;
    case 1: std::snprintf(text, sizeof text, "%.3g", value); break;
    case 2: std::snprintf(text, sizeof text, "%.2e", value); break;
    default: std::snprintf(text, sizeof text, as_k ? "%.1f" : "%.0f.9", value); break;
  }
  return text;
}

// Random lines of every shape: keys, spacing, bounds as bit levels or as k in
// several notations, comments, up to the longest line the reader takes. Every
// stage boundary of every well-formed line is rewritten and read back.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kTrials = 4000;  // every parse is many times slower under the sanitizers
#else
constexpr int kTrials = 20000;
#endif

TEST(ReprintProperty, EveryRewriteReadsBackAsTheRemainingWork) {
  std::mt19937 rng(test_seed(99));
  const unsigned exponents[] = {31, 61, 89, 107, 127};
  int lines = 0, rewrites = 0, unfit = 0;
  for (int trial = 0; trial < kTrials; trial++) {
    const bool fermat = rng() % 3 == 0;
    const unsigned p = fermat ? 28 + rng() % 196 : exponents[rng() % 5];
    const int offset = fermat ? 0 : 1;  // the bit level of k is p + 1 + log2 k for MM_p, n + log2 k for k*2^n+1
    std::string line = fermat ? (rng() % 2 ? "FermatFactor=" : " fermatfactor=")
                              : (rng() % 2 ? "MMFactor=" : "mmfactor= ");
    if (rng() % 2) line += std::string(rng() % 40, (char)('a' + rng() % 26)) + ",";
    line += std::to_string(p) + (rng() % 4 == 0 ? " ," : ",");
    const bool lower_k = rng() % 2, upper_k = rng() % 2;
    const int lo_bits = (int)(p + 20 + rng() % 30);
    const int hi_bits = lo_bits + 2 + (int)(rng() % 10);
    line += lower_k ? random_number(rng, std::ldexp(1.3, lo_bits - (int)p - offset), true) : std::to_string(lo_bits);
    line += ",";
    line += upper_k ? random_number(rng, std::ldexp(1.7, hi_bits - (int)p - offset - 1), true)
                    : random_number(rng, hi_bits, false);
    if (rng() % 2) line += std::string(rng() % 3, ' ') + (rng() % 2 ? "//" : "\\\\") + " note, with comma";
    line = padded(line, line.size() + rng() % 60, rng() % 2 ? ' ' : 'x');
    if (line.size() > 99) line.resize(99);
    line += rng() % 3 == 0 ? "\r\n" : "\n";

    assignment_t a{};
    int comments;
    if (!parse_last(line, &a, &comments)) continue;
    lines++;
    for (int next = a.bit_min + 1; next < a.bit_max; next++) {
      FILE* f = fmemopen(const_cast<char*>(line.data()), line.size(), "r");
      assignment_t read{};
      char copy[101];
      char* tail = nullptr;
      std::string raw;
      ASSERT_EQ(parse_worktodo_line_raw(f, &read, copy, &tail, &raw), WORKTODO_OK);
      std::fclose(f);
      std::string out;
      if (!reprint_assignment(read, copy, tail, raw, next, a.bit_max, &out)) {
        unfit++;
        continue;
      }
      rewrites++;
      assignment_t back{};
      ASSERT_TRUE(parse_last(out, &back, &comments)) << line << "->\n" << out;
      EXPECT_EQ(back.kind, fermat ? 2 : 1);
      EXPECT_EQ(back.exponent, p);
      EXPECT_EQ(back.bit_min, next) << line << "->\n" << out;
      EXPECT_EQ(back.bit_max, a.bit_max) << line << "->\n" << out;
      EXPECT_EQ(back.k_min, 0u);
      EXPECT_EQ(back.k_max, a.k_max) << line << "->\n" << out;
      EXPECT_STREQ(back.assignment_key, a.assignment_key);
    }
  }
  std::printf("[ reprint  ] %d well-formed lines, %d rewrites read back, %d without room\n", lines, rewrites, unfit);
  EXPECT_GT(rewrites, kTrials / 2);
  EXPECT_EQ(unfit, 0);  // keys here are short enough that the fields always fit
}

}  // namespace
