// The progress line: each placeholder and its number formats, the estimate's
// units, the raw-candidate unit switch, long lines, the header countdown and
// compact mode.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "common/run_state.h"
#include "report/eta.h"
#include "report/status_line.h"
#include "run/mystuff.h"

namespace {

// A record as the per-class loop leaves it, with the header not due.
mystuff_t make_record(const char* format) {
  mystuff_t m;
  // The second stage value comes out as %M (61), and the third and fourth as %l and %u (81-82), so
  // the expected strings below depend on them.
  run_state(&m, stage_t{0, 61, 81, 82, 0, 0});
  std::strcpy(m.settings.progress_format, format);
  std::strcpy(m.settings.progress_header, "HEADER");
  // Any count above zero holds the header back for the next line. At 0 the first print would put
  // HEADER in front, and every single-line expectation would fail.
  m.header_countdown = 7;
  m.current_class = 4619;
  // Progress is measured against 960 classes: 480 done prints as 50.0 for %p. With 10 done, 950
  // remain, and at 4000 ms each %e gives 1h03m.
  m.classes_done = 10;
  m.class_ms = 4000;
  // Together with the 8192 candidates per block set below, this makes 8192000 raw candidates,
  // shown as 8.19M by %n and, over 4 s, as 2.05M/s by %rM/s.
  m.blocks_launched = 1000;
  m.sieve.processing_size = 8192;
  // %s prints one less than this count, hence 82485 in the expected text.
  m.sieve.primes = 82486;
  std::strcpy(m.settings.v5_user_id, "alice");
  std::strcpy(m.settings.computer_id, "box7");
  return m;
}

// Returns exactly what one print_status_line call writes, line end included. The call goes through
// the pointer, so a changed countdown stays in the caller's record. gtest allows one stdout
// capture at a time, so this can't be called while a test holds its own.
std::string status_line(mystuff_t* m) {
  testing::internal::CaptureStdout();
  print_status_line(m);
  return testing::internal::GetCapturedStdout();
}

struct line_case {
  const char* format;
  // Applied to a fresh record just before printing, so a case states only what differs from
  // make_record and can't affect the next one.
  std::function<void(mystuff_t&)> set;
  std::string expected;  // without the line end
};

void no_change(mystuff_t&) {}

TEST(StatusLine, ExpandsPlaceholders) {
  // %t gives up a decimal at 100000 ms and another at 1000000 and 10000000 ms. The choice follows
  // the unrounded milliseconds, so 999999 still has two decimals and rounds up to 1000.00, wider
  // than its neighbours. An unknown placeholder and a trailing percent sign both come out as two
  // percent signs.
  const line_case cases[] = {
      {"%C", [](mystuff_t& m) { m.current_class = 7; }, "   7"},
      {"%c", no_change, " 10"},
      {"%p", [](mystuff_t& m) { m.classes_done = 480; }, " 50.0"},
      {"%p", [](mystuff_t& m) { m.classes_done = 1; }, "  0.1"},
      {"%t", [](mystuff_t& m) { m.class_ms = 1; }, " 0.001"},
      {"%t", [](mystuff_t& m) { m.class_ms = 99999; }, "99.999"},
      {"%t", [](mystuff_t& m) { m.class_ms = 100000; }, "100.00"},
      {"%t", [](mystuff_t& m) { m.class_ms = 999999; }, "1000.00"},
      {"%t", [](mystuff_t& m) { m.class_ms = 1000000; }, "1000.0"},
      {"%t", [](mystuff_t& m) { m.class_ms = 9999999; }, "10000.0"},
      {"%t", [](mystuff_t& m) { m.class_ms = 10000000; }, " 10000"},
      {"%r", [](mystuff_t& m) { m.class_ms = 2000; }, "  4.10"},  // 8192000 bits in 2 s
      {"%s", no_change, "  82485"},
      {"%g|%W|%w", no_change, "  n.a. | n.a.|(n.a.)"},
      {"%U@%H", no_change, "alice@box7"},
      {"%M|", no_change, "61        |"},
      {"%M|", [](mystuff_t& m) { m.stage.exponent = 4294967295u; }, "4294967295|"},
      {"%l-%u", no_change, "81-82"},
      {"%l-%u",
       [](mystuff_t& m) {
         // One-digit bit levels are padded to two places, so the columns stay aligned.
         m.stage.bit_min = 5;
         m.stage.bit_max = 6;
       },
       " 5- 6"},
      {"100%%", no_change, "100%"},
      {"abc%x", no_change, "abc%%"},
      {"ab%", no_change, "ab%%"},  // a trailing percent sign
      {"plain text", no_change, "plain text"},
      {"%C/4620 |    %n | %ts | %e | %rM/s |     %s", no_change,
       "4619/4620 |      8.19M |  4.000s |  1h03m |   2.05M/s |       82485"},
  };
  for (const line_case& c : cases) {
    mystuff_t m = make_record(c.format);
    c.set(m);
    SCOPED_TRACE(std::string("format ") + c.format);
    EXPECT_EQ(status_line(&m), c.expected + "\n");
  }
}

TEST(StatusLine, EstimateUnits) {
  struct estimate_case {
    uint64_t class_ms;
    int classes_done;
    const char* expected;
  };
  // The estimate is class_ms times the classes left of 960, plus 500 ms for rounding, cut to whole
  // seconds. For 3749 ms and none done that is 3599040 + 500 = 3599540 ms, or 59m59s; one
  // millisecond more per class reaches the hour and switches units.
  const estimate_case cases[] = {
      {1, 0, "  n.a."},         {250, 0, "  n.a."},    // too short to estimate
      {251, 959, " 0m00s"},                            // 751 ms left
      {1000, 900, " 1m00s"},                           // 60500 ms rounds to 60 s
      {1000, 901, " 0m59s"},    {3749, 0, "59m59s"},   // 3599540 ms
      {3750, 0, " 1h00m"},      {4000, 10, " 1h03m"},  // 3800500 ms
      {89999, 0, "23h59m"},     {90000, 0, " 1d00h"},  {100000, 0, " 1d02h"},
      {10000000, 0, "111d02h"}, {4000, 960, " 0m00s"},  // bit level done: only the rounding is left
  };
  for (const estimate_case& c : cases) {
    mystuff_t m = make_record("%e");
    m.class_ms = c.class_ms;
    m.classes_done = c.classes_done;
    SCOPED_TRACE("class_ms " + std::to_string(c.class_ms) + ", done " + std::to_string(c.classes_done));
    EXPECT_EQ(status_line(&m), std::string(c.expected) + "\n");
  }
}

// %E from the stage's own classes (whatever a class lasts), %A from this run's
// rates over the stages left, %S the stage's place.
TEST(StatusLine, StageAndFileTimeLeft) {
  struct left_case {
    const char* what;
    std::function<void(mystuff_t&)> set;
    const char* expected;  // "%E|%A|%S"
  };
  // Gives this run ten finished classes of per_class_ms each, with 8192 raw candidates per class.
  // The factor 1e6 turns milliseconds into nanoseconds.
  auto rates = [](mystuff_t& m, double per_class_ms) {
    m.progress.classes = 10;
    m.progress.wall_ns = 10 * per_class_ms * 1e6;
    m.progress.raw = 10 * 8192;
  };
  // These sums are rounded like %e: 959 classes of 100 ms leave 95900 ms, which shows as 1m36s. In
  // the resumed case classes_before equals classes_done, so the stage has no class of this run to
  // time and %E stays n.a., while %A still works from the run's rate.
  const left_case cases[] = {
      {"no class yet: nothing known", [](mystuff_t& m) { m.classes_done = 0; }, "  n.a.|  n.a.|0/0"},
      {"short classes: 1 ms each for 950 classes",
       [&](mystuff_t& m) {
         m.class_ms = 1;
         m.progress.stage_wall_ns = 10e6;
         rates(m, 1);
       },
       " 0m01s| 0m01s|0/0"},
      {"first class of 100 ms, 959 left",
       [&](mystuff_t& m) {
         m.classes_done = 1;
         m.progress.stage_wall_ns = 100e6;
         rates(m, 100);
       },
       " 1m36s| 1m36s|0/0"},
      {"two stages after this one, 1 ms a class",
       [&](mystuff_t& m) {
         m.progress.stage_wall_ns = 10e6;
         m.progress.rest_stages = 2;
         m.progress.stage_number = 3;
         m.progress.stage_count = 8;
         rates(m, 1);
       },
       " 0m01s| 0m03s|3/8"},  // 950 ms + 2 x 960 ms
      {"resumed, no class of this run: the stage from the model",
       [&](mystuff_t& m) {
         m.progress.classes_before = 10;
         m.progress.stage_raw = 8192;
         rates(m, 1);
       },
       "  n.a.| 0m01s|0/0"},
      {"a later stage's kernel costs four times as much",
       [](mystuff_t& m) {
         m.classes_done = 960;
         m.progress.classes = 960;
         m.progress.raw = 960;
         m.progress.wall_ns = m.progress.kernel_ns = m.progress.kernel_unit_ns = 960e6;
         m.progress.rest_stages = 1;
         m.progress.rest_raw = 1;
         m.progress.rest_weighted_raw = 4;
       },
       " 0m00s| 0m04s|0/0"},  // 960 classes x 4 x 1 ms
  };
  for (const left_case& c : cases) {
    mystuff_t m = make_record("%E|%A|%S");
    c.set(m);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(status_line(&m), std::string(c.expected) + "\n");
  }
}

TEST(StatusLine, TimeLeftInWords) {
  // At most two units are named, a zero second unit is dropped, and a count of one takes the
  // singular.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "less than a second"},
      {499, "less than a second"},
      {1000, "about 1 second"},
      {59000, "about 59 seconds"},
      {61000, "about 1 minute 1 second"},
      {120000, "about 2 minutes"},
      {7500000, "about 2 hours 5 minutes"},
      {86400000, "about 1 day"},
      {3 * 86400000LL + 7200000, "about 3 days 2 hours"},
  };
  for (const auto& [ms, words] : cases) EXPECT_EQ(eta_words(ms), words) << ms;
}

// 8192 bits a block: the unit changes to G above 10^9 / 8192 = 122070 blocks.
TEST(StatusLine, RawCandidatesSwitchToBillions) {
  struct raw_case {
    int per_block, blocks;
    const char* expected;
  };
  // The 2048 rows show that the switch depends on the product, not the block count: 2048 x 488281
  // = 999999488 stays in M, and one more block passes 10^9.
  const raw_case cases[] = {
      {8192, 1, "  0.01M"},       {8192, 122070, "1000.00M"}, {8192, 122071, "  1.00G"},
      {2048, 488281, "1000.00M"}, {2048, 488282, "  1.00G"},  {8192, 2000000, " 16.38G"},
  };
  for (const raw_case& c : cases) {
    mystuff_t m = make_record("%n");
    m.sieve.processing_size = c.per_block;
    m.blocks_launched = c.blocks;
    SCOPED_TRACE(std::to_string(c.per_block) + " x " + std::to_string(c.blocks));
    EXPECT_EQ(status_line(&m), std::string(c.expected) + "\n");
  }
}

// The date and time are fetched when the line is made; allow for a minute
// turning over during the call.
TEST(StatusLine, DateAndTime) {
  // Formats the current local time independently of the code under test, with strftime patterns
  // matching the placeholders.
  auto local = [](const char* fmt) {
    char text[64];
    time_t t = time(nullptr);
    struct tm tm_now;
    localtime_r(&t, &tm_now);
    strftime(text, sizeof text, fmt, &tm_now);
    return std::string(text);
  };
  mystuff_t m = make_record("%d|%T|%d");
  const std::string before = local("%b %d|%H:%M|%b %d") + "\n";
  const std::string line = status_line(&m);
  const std::string after = local("%b %d|%H:%M|%b %d") + "\n";
  EXPECT_TRUE(line == before || line == after) << line;
}

TEST(StatusLine, LongLinesComeOutWhole) {
  // The template is short but its expansion is 256 characters, so a limit on the template's length
  // must not cut the output.
  mystuff_t m = make_record("%U%U%U%U%U<%H>");
  std::strcpy(m.settings.v5_user_id, std::string(50, 'u').c_str());
  EXPECT_EQ(status_line(&m), std::string(250, 'u') + "<box7>\n");

  // Only the first 250 positions of the template are read.
  mystuff_t full = make_record("");
  std::memset(full.settings.progress_format, 'x', sizeof full.settings.progress_format - 1);
  EXPECT_EQ(status_line(&full), std::string(250, 'x') + "\n");
}

TEST(StatusLine, HeaderEveryTwentyLinesInFullMode) {
  mystuff_t m = make_record("line");
  m.header_countdown = 0;  // a new bit level
  std::string expected;
  // One capture spans all 45 calls on the same record, because the countdown has to carry over
  // from line to line.
  testing::internal::CaptureStdout();
  for (int i = 1; i <= 45; i++) {
    print_status_line(&m);
    // The header comes before the first line and then after every 20 lines, so 45 lines show it
    // three times.
    if (i == 1 || i == 21 || i == 41) expected += "HEADER\n";
    expected += "line\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(StatusLine, CompactModeOverwritesTheLine) {
  mystuff_t m = make_record("%C");
  m.header_countdown = 0;
  m.settings.print_mode = 1;
  testing::internal::CaptureStdout();
  // 25 lines go past the 20-line interval of full mode, which proves that compact mode prints the
  // header just once.
  for (int c = 0; c < 25; c++) {
    m.current_class = c;
    print_status_line(&m);
  }
  std::string expected = "HEADER\n";
  for (int c = 0; c < 25; c++) {
    char piece[16];
    // Each line ends in a carriage return instead of a newline, so on a terminal the next one
    // overwrites it.
    std::snprintf(piece, sizeof piece, "%4d\r", c);
    expected += piece;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

}  // namespace
