// Reading results.txt lines back: every form the reports write, with and
// without the user prefix, and lines that only look similar.
#include <gtest/gtest.h>

#include "report/results_read.h"
#include "report/version.h"

namespace {

// Feeds sample lines to parse_result_line and compares what it fills in with the expected fields.
// The returned kind decides which members are checked, because bits and flag change their meaning
// with it: a factor line has a bit level and a stop marker, a stage line a count and a partial
// mark. A line of the kind RESULT_LINE_OTHER is checked for its kind alone.
struct read_case_t {
  const char* line;
  int kind;
  const char* name;
  const char* factor;
  int bits;   // factor: bit_min; stage and not shown: the count
  bool flag;  // factor: stop marker; stage: partially tested
  const char* range;
  const char* tag;
};

TEST(ResultsRead, Forms) {
  // Near misses must come back as RESULT_LINE_OTHER: a plural after the count 1, or a letter
  // inside the factor as in 12x4. A user prefix may itself contain commas, so in the third case
  // the name is MM61 and not what follows the first comma.
  const read_case_t cases[] = {
      {"MM31 has a factor: 87054709261955177 [TF:56:57:vorn " VORN_VERSION " tolvar_barrett89_M31gs]\n",
       RESULT_LINE_FACTOR, "MM31", "87054709261955177", 56, false, "", "vorn " VORN_VERSION " tolvar_barrett89_M31gs"},
      {"UID: me/box, F28 has a factor: 1766730974551267606529 [TF:70:71*:vorn " VORN_VERSION " k]", RESULT_LINE_FACTOR,
       "F28", "1766730974551267606529", 70, true, "", "vorn " VORN_VERSION " k"},
      {"UID: a, b/c, d, MM61: 3 additional factors not shown", RESULT_LINE_NOT_SHOWN, "MM61", "", 3, false, "", ""},
      {"no factor for MM61 in k range: 524288 to 600599 (82-bit factors) [vorn " VORN_VERSION
       " tolvar_barrett108_M61gs]",
       RESULT_LINE_STAGE, "MM61", "", 0, false, "k range: 524288 to 600599 (82-bit factors)",
       "vorn " VORN_VERSION " tolvar_barrett108_M61gs"},
      {"found 1 factor for k*2^36+1 in k range: 25709M to 25710M (71-bit factors) [vorn " VORN_VERSION " x]",
       RESULT_LINE_STAGE, "k*2^36+1", "", 1, false, "k range: 25709M to 25710M (71-bit factors)",
       "vorn " VORN_VERSION " x"},
      {"UID: u/c, found 12 factors for MM31 in k range: 1 to 2 (57-bit factors) (partially tested) [vorn " VORN_VERSION
       " x]\n",
       RESULT_LINE_STAGE, "MM31", "", 12, true, "k range: 1 to 2 (57-bit factors)", "vorn " VORN_VERSION " x"},
      {"[Sat Jan  4 12:34:56 2025]", RESULT_LINE_OTHER, "", "", 0, false, "", ""},
      {"found 1 factors for MM31 in k range: 1 to 2 (57-bit factors) [vorn " VORN_VERSION " x]", RESULT_LINE_OTHER, "",
       "", 0, false, "", ""},
      // a stage cut short without a factor
      {"no factor for MM31 in k range: 1 to 2 (57-bit factors) (partially tested) [vorn " VORN_VERSION " x]",
       RESULT_LINE_STAGE, "MM31", "", 0, true, "k range: 1 to 2 (57-bit factors)", "vorn " VORN_VERSION " x"},
      {"MM31 has a factor: 12x4 [TF:56:57:vorn " VORN_VERSION " x]", RESULT_LINE_OTHER, "", "", 0, false, "", ""},
  };
  for (const read_case_t& c : cases) {
    SCOPED_TRACE(c.line);
    result_line_t r;
    ASSERT_EQ(parse_result_line(c.line, &r), c.kind);
    if (c.kind == RESULT_LINE_OTHER) continue;
    EXPECT_EQ(r.name, c.name);
    if (c.kind == RESULT_LINE_FACTOR) {
      EXPECT_EQ(r.factor, c.factor);
      EXPECT_EQ(r.bit_min, c.bits);
      // Holds because the factor cases span one level, such as 56 to 57.
      EXPECT_EQ(r.bit_max_stage, c.bits + 1);
      EXPECT_EQ(r.stop_marker, c.flag);
    } else {
      EXPECT_EQ(r.count, c.bits);
    }
    if (c.kind == RESULT_LINE_STAGE) {
      EXPECT_EQ(r.partial, c.flag);
      EXPECT_EQ(r.range, c.range);
    }
    if (c.kind != RESULT_LINE_NOT_SHOWN) {
      EXPECT_EQ(r.tag, c.tag);
    }
    // The text is the line without its user prefix.
    EXPECT_EQ(r.text.find("UID:"), std::string::npos);
    // Two samples end in a line feed, which must be gone from the text: the last character is the
    // n of "shown" or the bracket that closes the tag.
    EXPECT_EQ(r.text.back(), r.kind == RESULT_LINE_NOT_SHOWN ? 'n' : ']');
  }
}

}  // namespace
