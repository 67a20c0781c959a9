// The work-file line parser: result codes, bounds as bit levels or as k, the
// key and the tail, over-long lines, and the bounds that must not overflow.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/worktodo.h"

namespace {

// A stream holding `content`, positioned at its start.
FILE* stream_of(const std::string& content) {
  FILE* f = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), f);
  std::rewind(f);
  return f;
}

struct parse_case_t {
  const char* line;
  int result;
  // The fields below are checked for result 0 only.
  int kind = 0;
  unsigned exponent = 0;
  int bit_min = 0;
  int bit_max = 0;
  uint64_t k_min = 0;
  uint64_t k_max = 0;
  const char* key = "";
  const char* tail = "";
};

const parse_case_t kParseCases[] = {
    {"MMFactor=61,81,82\n", 0, 1, 61, 81, 82, 0, 0, "", "\n"},
    {"mmfactor=61,81,82\n", 0, 1, 61, 81, 82, 0, 0, "", "\n"},
    {"MMFactor= 61 , 81 , 82\n", 0, 1, 61, 81, 82, 0, 0, "", "\n"},
    {"MMFactor=61abc,81 ,82\n", 0, 1, 61, 81, 82, 0, 0, "", "\n"},  // text after the exponent is ignored
    {"MMFactor=61,81 x,82\n", 4},                                   // a bound is read whole ...
    {"MMFactor=61,81,2e6e3\n", 4},                                  // ... so its tail cannot stick to a reprint
    {"MMFactor=61,81,82 x // c\n", 4},
    {"MMFactor=61,81,82\\\\ c\r\n", 0, 1, 61, 81, 82, 0, 0, "", "\\\\ c\r\n"},
    {"MMFactor=+61,81,82", 0, 1, 61, 81, 82, 0, 0, "", ""},  // no line feed at the end of the file
    {" \tFermatFactor=N/A,100,130,140 // c\n", 0, 2, 100, 130, 140, 0, 0, "N/A", " // c\n"},
    {"FERMATFACTOR=  a key ,100,130,140\n", 0, 2, 100, 130, 140, 0, 0, "a key ", "\n"},
    {"MMFactor=,61,81,82\n", 0, 1, 61, 81, 82, 0, 0, "", "\n"},  // empty key
    {"MMFactor=127,1e6,2e9 // comment, with comma\n", 0, 1, 127, 147, 159, 1000000, 2000000000, "",
     " // comment, with comma\n"},
    {"MMFactor=61,1000,2000\n", 0, 1, 61, 71, 73, 1000, 2000, "", "\n"},
    {"FermatFactor=100,1000,2000\n", 0, 2, 100, 109, 111, 1000, 2000, "", "\n"},
    {"MMFactor=61,81.9,82.7\n", 6},  // a bound that is not an integer is not rounded ...
    {"MMFactor=61,-0.5,82\n", 6},
    {"MMFactor=31,20000000,20000100.7\n", 6},
    {"MMFactor=61,85.5,86\n", 6},
    {"MMFactor=61,1.00000000000000000001e6,2e6\n", 6},  // ... even where a double would hold no fraction
    {"MMFactor=31,2.5e7,2.6E+7\n", 0, 1, 31, 56, 57, 25000000, 26000000, "", "\n"},  // integers in exponent form
    {"MMFactor=61,81.0,8.2e1\n", 0, 1, 61, 81, 82, 0, 0, "", "\n"},
    {"MMFactor=61,1.5e3,25000e-1\n", 0, 1, 61, 72, 74, 1500, 2500, "", "\n"},
    {"MMFactor=61,1000,2048\n", 0, 1, 61, 71, 74, 1000, 2048, "", "\n"},  // k = 2^11 is the first k of 73 -> 74
    {"MMFactor=0,1000,2000\n", 0, 1, 0, 10, 12, 1000, 2000, "", "\n"},    // parsed; no double Mersenne
    // k from 2^40: the first 512 k have candidates below 2^72, so the line starts a bit level lower
    {"MMFactor=31,1099511627776,1099511727776\n", 0, 1, 31, 71, 73, 1099511627776ull, 1099511727776ull, "", "\n"},
    {"MMFactor=31,1099511628287,1099511628288\n", 0, 1, 31, 71, 73, 1099511628287ull, 1099511628288ull, "", "\n"},
    {"MMFactor=31,1099511628288,1099511628288\n", 0, 1, 31, 72, 73, 1099511628288ull, 1099511628288ull, "", "\n"},
    {"FermatFactor=54,4000,4096\n", 0, 2, 54, 65, 67, 4000, 4096, "", "\n"},  // k = 2^12 lies in 66 -> 67
    {"MMFactor=61,81,1234567890123456789\n", 0, 1, 61, 81, 123, 0, 1234567890123457000ull, "", "\n"},
    {"MMFactor=61,81,18446744073709548000\n", 0, 1, 61, 81, 126, 0, 18446744073709548000ull, "", "\n"},
    {"MMFactor=61,81,4611686018427387000\n", 0, 1, 61, 81, 124, 0, 4611686018427387000ull, "",
     "\n"},  // not via a double
    {"MMFactor=61,81,4.611686018427387e18\n", 0, 1, 61, 81, 124, 0, 4611686018427387000ull, "", "\n"},
    {"MMFactor=4294967295,81,82\n", 0, 1, 4294967295u, 81, 82, 0, 0, "", "\n"},
    {"MMFactor=61,81\n", 4},
    {"MMFactor=61,81,82,83,84\n", 4},
    {"MMFactor=61,81,82 // a, b, c\n", 0, 1, 61, 81, 82, 0, 0, "", " // a, b, c\n"},
    {"MMFactor=,81,82\n", 4},     // no exponent
    {"MMFactor=61,,82\n", 4},     // no lower bound
    {"MMFactor=61,81,\n", 4},     // no upper bound
    {"MMFactor=61,inf,82\n", 4},  // not a decimal number
    {"MMFactor=61,nan,82\n", 4},
    {"MMFactor=61,82,82\n", 6},  // empty range
    {"MMFactor=61,-1,82\n", 6},
    {"MMFactor=61,81,300\n", 6},
    {"MMFactor=61,81,1e3\n", 6},  // k 1000 lies below bit level 81
    {"MMFactor=-61,81,82\n", 6},
    {"MMFactor=4294967296,81,82\n", 6},
    {"MMFactor=99999999999,81,82\n", 6},
    {"MMFactor=99999999999999999999999,81,82\n", 6},
    {"MMFactor=61,700000,600000\n", 6},  // bit levels overlap, k range empty
    {"MMFactor=61,81,1e30\n", 6},        // k beyond 64 bits
    {"MMFactor=61,81,18446744073709551615\n", 6},
    {"MMFactor=61,81,1e400\n", 6},  // range error
    {"MMFactor=61,1e-400,82\n", 6},
    {"FermatFactor=4294967295,2000,3000\n", 6},  // bit level far above 255
    {"Factor=M1277,1,2\n", 5, 0},
    {"  factor=abc\n", 5, 0},
    {"Test=61,81,82\n", 3},
    {"MMFactor61,81,82\n", 3},
    {"//MMFactor=61,81,82\n", 8},
    {"  \\\\ comment\n", 8},
    {"/ MMFactor=61,81,82\n", 3},
    {"   \t \r\n", 7},
    {"\n", 7},
};

TEST(ParseWorktodoLine, Table) {
  for (const parse_case_t& c : kParseCases) {
    std::string line = c.line;
    SCOPED_TRACE(testing::Message() << "line: " << line);
    FILE* f = stream_of(line);
    assignment_t a{};
    a.kind = -1;
    char copy[101];
    char* tail = nullptr;
    const int r = parse_worktodo_line(f, &a, copy, &tail);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(std::string(copy), line);
    if (r == 5) {
      EXPECT_EQ(a.kind, 0);
    }
    if (r == 0 && c.result == 0) {
      EXPECT_EQ(a.kind, c.kind);
      EXPECT_EQ(a.exponent, c.exponent);
      EXPECT_EQ(a.bit_min, c.bit_min);
      EXPECT_EQ(a.bit_max, c.bit_max);
      EXPECT_EQ(a.k_min, c.k_min);
      EXPECT_EQ(a.k_max, c.k_max);
      EXPECT_STREQ(a.assignment_key, c.key);
      EXPECT_STREQ(tail, c.tail);
    } else {
      EXPECT_EQ(tail, copy);
    }
    EXPECT_EQ(parse_worktodo_line(f, &a, copy, &tail), 1);  // exactly one line consumed
    std::fclose(f);
  }
}

// A line padded with spaces to `length` characters before its line feed.
std::string padded(const std::string& text, size_t length) { return text + std::string(length - text.size(), ' '); }

TEST(ParseWorktodoLine, LongLines) {
  const std::string ninety_nine = padded("MMFactor=61,81,82", 99) + "\n";
  const std::string hundred = padded("MMFactor=61,83,84", 100) + "\n";
  const std::string with_tab = padded("MMFactor=61,85,86", 130) + "rest\tMMFactor=61,87,88\n";
  const std::string junk = std::string(150, 'x') + "\n";
  const std::string last = padded("MMFactor=61,89,90", 100);  // ends the file without a line feed
  FILE* f = stream_of(ninety_nine + hundred + with_tab + junk + last);
  assignment_t a{};
  char copy[101];
  char* tail = nullptr;
  std::string raw;

  EXPECT_EQ(parse_worktodo_line_raw(f, &a, copy, &tail, &raw), 0);
  EXPECT_EQ(a.bit_min, 81);
  EXPECT_EQ(raw, ninety_nine);

  EXPECT_EQ(parse_worktodo_line_raw(f, &a, copy, &tail, &raw), 2);  // well-formed, but not to be used
  EXPECT_EQ(a.bit_min, 83);
  EXPECT_EQ(std::string(copy), hundred.substr(0, 100));
  EXPECT_EQ(raw, hundred);

  EXPECT_EQ(parse_worktodo_line_raw(f, &a, copy, &tail, &raw), 2);  // the discard stops at the tab
  EXPECT_EQ(raw, with_tab.substr(0, with_tab.find('\t') + 1));
  EXPECT_EQ(parse_worktodo_line_raw(f, &a, copy, &tail, &raw), 0);
  EXPECT_EQ(a.bit_min, 87);
  EXPECT_EQ(raw, "MMFactor=61,87,88\n");

  EXPECT_EQ(parse_worktodo_line_raw(f, &a, copy, &tail, &raw), 3);  // too long and not an assignment
  EXPECT_EQ(raw, junk);

  EXPECT_EQ(parse_worktodo_line_raw(f, &a, copy, &tail, &raw), 0);  // 100 characters, then the end
  EXPECT_EQ(a.bit_min, 89);
  EXPECT_EQ(parse_worktodo_line_raw(f, &a, copy, &tail, &raw), 1);
  EXPECT_EQ(raw, "");
  std::fclose(f);
}

}  // namespace

namespace {

// The first k of the bit level b -> b + 1 as GMP computes it: 2^(b-1) / (2^p - 1)
// rounded down for MMFactor=, 2^(b-n) for FermatFactor=; 0 when it needs more than 64 bits.
uint64_t first_k_gmp(bool fermat, unsigned exponent, int b) {
  mpz_t q, m;
  mpz_inits(q, m, nullptr);
  if (fermat) {
    mpz_ui_pow_ui(q, 2, (unsigned long)(b - (int)exponent));
  } else {
    mpz_ui_pow_ui(q, 2, (unsigned long)(b - 1));
    mpz_ui_pow_ui(m, 2, exponent);
    mpz_sub_ui(m, m, 1);
    mpz_fdiv_q(q, q, m);
  }
  uint64_t k = 0;
  if (mpz_sizeinbase(q, 2) <= 64) mpz_export(&k, nullptr, -1, sizeof(k), 0, 0, q);
  mpz_clears(q, m, nullptr);
  return k;
}

}  // namespace

// A k bound just below, at and just above the first k of every bit level of
// every exponent (and of Fermat n across the bands) is read into the bit level
// whose stage searches it, as a lower and as an upper bound.
TEST(ParseWorktodoLine, KBoundsAtTheBitLevelEdges) {
  struct number_t {
    bool fermat;
    unsigned exponent;
  };
  std::vector<number_t> numbers = {{false, 31}, {false, 61}, {false, 89}, {false, 107}, {false, 127}};
  for (unsigned n : {28u, 36u, 54u, 63u, 64u, 100u, 160u, 190u}) numbers.push_back({true, n});
  for (const number_t& num : numbers) {
    for (int b = (int)num.exponent + 11; b <= (int)num.exponent + 64 && b < 255; b++) {
      const uint64_t first = first_k_gmp(num.fermat, num.exponent, b);
      if (first < 1002) continue;  // bounds below 1000 are bit levels
      if (first == 0) break;
      // Above 10^15 a k bound is held to a multiple of 1000.
      std::vector<uint64_t> ks = {first - 1, first, first + 1};
      if (first >= 1000000000000000ull)
        ks = {first / 1000 * 1000 - (first % 1000 == 0 ? 1000 : 0), (first + 999) / 1000 * 1000};
      for (uint64_t k : ks) {
        const std::string line = std::string(num.fermat ? "FermatFactor=" : "MMFactor=") +
                                 std::to_string(num.exponent) + "," + std::to_string(k) + "," + std::to_string(k) +
                                 "\n";
        SCOPED_TRACE(line);
        FILE* f = stream_of(line);
        assignment_t a{};
        char copy[101];
        char* tail = nullptr;
        ASSERT_EQ(parse_worktodo_line(f, &a, copy, &tail), 0);
        std::fclose(f);
        EXPECT_EQ(a.k_min, k);  // held exactly, 19 digits too
        const int level = k >= first ? b : b - 1;
        EXPECT_EQ(a.bit_min, level);
        EXPECT_EQ(a.bit_max, level + 1);
      }
    }
  }
}

// The reason of a refused line names what is wrong: a bound that is not an
// integer, or a NUL byte, which would hide the rest of its line from the parser
// (and from a rewrite), whatever comes before it.
TEST(ParseWorktodoLine, RefusalNamesTheFault) {
  const struct {
    std::string line;
    const char* reason;
  } cases[] = {
      {"MMFactor=31,20000000,20000100.7\n", "invalid data: the upper bound 20000100.7 is not an integer"},
      {"MMFactor=61,85.5,86\n", "invalid data: the lower bound 85.5 is not an integer"},
      {"MMFactor=61,81,1e-1 // c\n", "invalid data: the upper bound 1e-1 is not an integer"},
      {"MMFactor=61,81,300\n", "invalid data"},
      {std::string("MMFactor=31,54,58\0 // the rest\n", 31), "invalid data: the line holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.c_str());
    FILE* f = stream_of(c.line);
    assignment_t a{};
    char copy[101];
    char* tail = nullptr;
    const int r = parse_worktodo_line(f, &a, copy, &tail);
    std::fclose(f);
    EXPECT_EQ(r, WORKTODO_BAD_DATA);
    EXPECT_EQ(worktodo_refusal(r, a), c.reason);
  }
}
