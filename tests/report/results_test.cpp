// Factor lines, stage result lines and time stamps on the console and in the
// results file, run in a scratch directory; includes a results file that cannot
// be opened or written.
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "common/temp_dir.h"
#include "report/results.h"
#include "report/version.h"
#include "run/mystuff.h"

namespace {

// A time-stamp line such as "[Sat Jan  4 12:34:56 2025]": in the template A is
// an upper-case letter, a a lower-case one, 9 a digit, _ a digit or a space.
bool is_stamp(const std::string& line) {
  const std::string shape = "[Aaa Aaa _9 99:99:99 9999]";
  // The length is compared first, so that line[i] below stays in range and text before or after
  // the stamp is refused.
  if (line.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); i++) {
    // The character functions are defined for unsigned char values and EOF; a plain char above 127
    // could be negative.
    const unsigned char c = (unsigned char)line[i];
    bool ok;
    switch (shape[i]) {
      case 'A': ok = std::isupper(c); break;
      case 'a': ok = std::islower(c); break;
      case '9': ok = std::isdigit(c); break;
      // A one-digit day is padded with a space, as in "Jan  4".
      case '_': ok = std::isdigit(c) || c == ' '; break;
      default: ok = c == (unsigned char)shape[i];
    }
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test its own MM127 stage from 147 to 148 bits, with all classes done. The helpers
// capture the console, while results() reads what reached the file, so a test can compare both.
// h_RES points at res_, an array owned by the fixture, so a test can place a factor there for
// print_factor.
class ResultsTest : public TempDirTest {
 protected:
  void SetUp() override {
    // gtest calls just the override, so the base set-up has to be run from here, before a test
    // touches results.txt.
    TempDirTest::SetUp();
    // The level gives k from 2^147 / 2^128 = 524288 to 2^20 - 1 = 1048575, the range in the
    // expected result lines; the two zeros at the end set no limits on k.
    run_state(&m_, stage_t{0, 127, 147, 148, 0, 0});
    m_.settings.results_json = 0;  // results.txt alone
    std::strcpy(m_.kernel_name, "tolvar_barrett183_M127gs");
    m_.classes_done = 960;
    m_.h_RES = res_;
  }
  std::string results() { return read_file("results.txt"); }
  // With a text, index is the factor's entry; with a null text it is the total found, and the line
  // counts those past the first ten: 12 gives 2.
  std::string factor(int index, const char* text) {
    testing::internal::CaptureStdout();
    print_factor(&m_, index, text);
    return testing::internal::GetCapturedStdout();
  }
  std::string result_line(int found) {
    testing::internal::CaptureStdout();
    print_result_line(&m_, found);
    return testing::internal::GetCapturedStdout();
  }

  mystuff_t m_;
  unsigned int res_[100] = {};
};

TEST_F(ResultsTest, FactorLinesAndMarker) {
  struct marker_case {
    int stop_after_factor, classes_done;
    const char* tag;
  };
  // The star needs both StopAfterFactor 2 and a level with classes left: 959 of 960 still has it,
  // 960 does not, and the values 1 and 0 go without it even at 100.
  const marker_case cases[] = {
      {2, 100, "[TF:147:148*:vorn " VORN_VERSION " tolvar_barrett183_M127gs]"},  // the level stops incomplete
      {2, 959, "[TF:147:148*:vorn " VORN_VERSION " tolvar_barrett183_M127gs]"},
      {2, 960, "[TF:147:148:vorn " VORN_VERSION " tolvar_barrett183_M127gs]"},  // last class: complete
      {1, 100, "[TF:147:148:vorn " VORN_VERSION " tolvar_barrett183_M127gs]"},
      {0, 100, "[TF:147:148:vorn " VORN_VERSION " tolvar_barrett183_M127gs]"},
  };
  // The line already there shows that the file is extended; file then gathers the expected text
  // from case to case.
  std::string file = "older line\n";
  { std::ofstream("results.txt") << file; }
  for (const marker_case& c : cases) {
    SCOPED_TRACE("StopAfterFactor " + std::to_string(c.stop_after_factor) + ", classes " +
                 std::to_string(c.classes_done));
    m_.settings.stop_after_factor = c.stop_after_factor;
    m_.classes_done = c.classes_done;
    EXPECT_EQ(factor(0, "123457"), "MM127 has a factor: 123457\n");
    file += std::string("MM127 has a factor: 123457 ") + c.tag + "\n";
    EXPECT_EQ(results(), file);  // appended, never rewritten
  }
}

// A Fermat factor is named by the F_m it divides; the summary line names the
// number being searched.
TEST_F(ResultsTest, FermatFactorsAndAdditionalFactors) {
  m_.stage.fermat = 1;
  m_.stage.exponent = 36;
  m_.stage.bit_min = 70;
  m_.stage.bit_max = 71;
  std::strcpy(m_.number_name, "k*2^36+1");
  std::strcpy(m_.kernel_name, "tolvar_barrett89_F32_63gs");
  mpz_t q;
  mpz_init_set_str(q, "1766730974551267606529", 10);  // a factor of F28
  res_[0] = 11;
  res_[1] = 3;
  size_t count = 0;
  // The buffer starts with two words, and entries of three words follow, so entry 4 begins at 2 +
  // 3 * 4 = 14. This 71-bit factor needs all three, lowest word first.
  mpz_export(&res_[2 + 3 * 4], &count, -1, 4, 0, 0, q);  // entry 4
  mpz_clear(q);

  EXPECT_EQ(factor(4, "1766730974551267606529"), "F28 has a factor: 1766730974551267606529\n");
  // Eleven found less the ten that are listed leaves 1; the word "factors" stays plural in this
  // line.
  EXPECT_EQ(factor(11, nullptr), "k*2^36+1: 1 additional factors not shown\n");
  EXPECT_EQ(results(), "F28 has a factor: 1766730974551267606529 [TF:70:71:vorn " VORN_VERSION
                       " tolvar_barrett89_F32_63gs]\n"
                       "k*2^36+1: 1 additional factors not shown\n");
}

TEST_F(ResultsTest, UserPrefixOnlyWithBothIdentifiersAndOnlyInTheFile) {
  struct prefix_case {
    const char* user;
    const char* computer;
    const char* prefix;
  };
  const prefix_case cases[] = {
      {"alice", "box7", "UID: alice/box7, "},
      {"alice", "", ""},
      {"", "box7", ""},
      {"", "", ""},
  };
  for (const prefix_case& c : cases) {
    SCOPED_TRACE(std::string("user '") + c.user + "', computer '" + c.computer + "'");
    // The checks compare the whole file, so the lines of the case before must go.
    std::remove("results.txt");
    std::strcpy(m_.settings.v5_user_id, c.user);
    std::strcpy(m_.settings.computer_id, c.computer);
    EXPECT_EQ(factor(0, "99"), "MM127 has a factor: 99\n");
    EXPECT_EQ(factor(12, nullptr), "MM127: 2 additional factors not shown\n");
    EXPECT_EQ(result_line(3),
              "found 3 factors for MM127 in k range: 524288 to 1048575 (148-bit factors) "
              "[vorn " VORN_VERSION " tolvar_barrett183_M127gs]\n");
    const std::string p = c.prefix;
    EXPECT_EQ(results(), p + "MM127 has a factor: 99 [TF:147:148:vorn " VORN_VERSION " tolvar_barrett183_M127gs]\n" +
                             p + "MM127: 2 additional factors not shown\n" + p +
                             "found 3 factors for MM127 in k range: 524288 to 1048575 (148-bit factors) "
                             "[vorn " VORN_VERSION " tolvar_barrett183_M127gs]\n");
  }
}

TEST_F(ResultsTest, ResultLineTexts) {
  struct result_case {
    const char* name;
    std::function<void(mystuff_t&)> set;
    int found;
    const char* text;
  };
  // 2^81 / 2^62 = 2^19, so this level has the same k range as the fixture's, 524288 to 1048575.
  auto mm61 = [](mystuff_t& m) {
    m.stage.exponent = 61;
    m.stage.bit_min = 81;
    m.stage.bit_max = 82;
    std::strcpy(m.number_name, "MM61");
    std::strcpy(m.kernel_name, "tolvar_barrett108_M61gs");
  };
  auto fermat100 = [](mystuff_t& m, uint64_t lo, uint64_t hi) {
    m.stage.fermat = 1;
    m.stage.exponent = 100;
    m.stage.bit_min = 150;  // k from 2^50 to 2^51 - 1
    m.stage.bit_max = 151;
    m.stage.k_min = lo;
    m.stage.k_max = hi;
    std::strcpy(m.number_name, "k*2^100+1");
    std::strcpy(m.kernel_name, "tolvar_barrett152_F96_127gs");
  };
  // Both ends share one unit, the largest that divides both: 2000000000000000 is 2P beside itself
  // but 2000T beside 1200T, because 1200T is no whole P. Where no unit from M upwards fits both,
  // the numbers are plain.
  const result_case cases[] = {
      {"no factor, plain range", mm61, 0,
       "no factor for MM61 in k range: 524288 to 1048575 (82-bit factors) [vorn " VORN_VERSION
       " tolvar_barrett108_M61gs]"},
      {"one factor", mm61, 1,
       "found 1 factor for MM61 in k range: 524288 to 1048575 (82-bit factors) [vorn " VORN_VERSION
       " tolvar_barrett108_M61gs]"},
      {"two factors, partly tested",
       [&](mystuff_t& m) {
         mm61(m);
         m.classes_done = 959;
       },
       2,
       "found 2 factors for MM61 in k range: 524288 to 1048575 (82-bit factors) (partially tested) "
       "[vorn " VORN_VERSION " tolvar_barrett108_M61gs]"},
      {"limits outside the level are ignored",
       [&](mystuff_t& m) {
         mm61(m);
         // Both limits lie outside 524288 to 1048575, so the level's own ends are printed.
         m.stage.k_min = 1000;
         m.stage.k_max = 5000000;
       },
       0,
       "no factor for MM61 in k range: 524288 to 1048575 (82-bit factors) [vorn " VORN_VERSION
       " tolvar_barrett108_M61gs]"},
      {"limits inside the level, M unit",
       [&](mystuff_t& m) {
         mm61(m);
         m.stage.k_min = 600000;  // 0.6M is no whole M: plain
         m.stage.k_max = 1000000;
       },
       0,
       "no factor for MM61 in k range: 600000 to 1000000 (82-bit factors) [vorn " VORN_VERSION
       " tolvar_barrett108_M61gs]"},
      {"P unit", [&](mystuff_t& m) { fermat100(m, 2000000000000000ull, 2000000000000000ull); }, 0,
       "no factor for k*2^100+1 in k range: 2P to 2P (151-bit factors) [vorn " VORN_VERSION
       " tolvar_barrett152_F96_127gs]"},
      {"T unit", [&](mystuff_t& m) { fermat100(m, 1200000000000000ull, 2000000000000000ull); }, 0,
       "no factor for k*2^100+1 in k range: 1200T to 2000T (151-bit factors) [vorn " VORN_VERSION
       " tolvar_barrett152_F96_127gs]"},
      {"G unit", [&](mystuff_t& m) { fermat100(m, 1200001000000000ull, 2000000000000000ull); }, 0,
       "no factor for k*2^100+1 in k range: 1200001G to 2000000G (151-bit factors) "
       "[vorn " VORN_VERSION " tolvar_barrett152_F96_127gs]"},
      {"M unit", [&](mystuff_t& m) { fermat100(m, 1200000001000000ull, 2000000000000000ull); }, 0,
       "no factor for k*2^100+1 in k range: 1200000001M to 2000000000M (151-bit factors) "
       "[vorn " VORN_VERSION " tolvar_barrett152_F96_127gs]"},
      {"only the upper end limited", [&](mystuff_t& m) { fermat100(m, 0, 2000000000000000ull); }, 0,
       "no factor for k*2^100+1 in k range: 1125899906842624 to 2000000000000000 (151-bit factors) "
       "[vorn " VORN_VERSION " tolvar_barrett152_F96_127gs]"},
      {"k up to 2^64 - 1",
       [](mystuff_t& m) {
         m.stage.fermat = 1;
         m.stage.exponent = 40;
         // 103 - 40 = 63, so k runs from 2^63 to 2^64 - 1, the largest unsigned 64-bit value;
         // printed as signed numbers, both ends would come out negative.
         m.stage.bit_min = 103;
         m.stage.bit_max = 104;
         std::strcpy(m.number_name, "k*2^40+1");
         std::strcpy(m.kernel_name, "tolvar_barrett108_F32_63gs");
       },
       0,
       "no factor for k*2^40+1 in k range: 9223372036854775808 to 18446744073709551615 (104-bit factors) "
       "[vorn " VORN_VERSION " tolvar_barrett108_F32_63gs]"},
  };
  for (const result_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("results.txt");
    // The set functions change just some of the fields: mm61 leaves fermat, the limits and the
    // class count alone, so without this reset a value from the case before would reach the next
    // one.
    m_.stage.k_min = m_.stage.k_max = 0;
    m_.stage.fermat = 0;
    m_.classes_done = 960;
    c.set(m_);
    EXPECT_EQ(result_line(c.found), std::string(c.text) + "\n");
    EXPECT_EQ(results(), std::string(c.text) + "\n");
  }
}

// One stamp before the first factor of a class and one before the result line.
TEST_F(ResultsTest, TimeStamps) {
  m_.settings.time_stamp_in_results = 1;
  factor(0, "11");
  // Index 0 marks the first factor and brings a stamp, index 1 does not, so five lines are
  // expected: stamp, factor, factor, stamp, result.
  factor(1, "13");
  result_line(2);
  const std::string tag = " [TF:147:148:vorn " VORN_VERSION " tolvar_barrett183_M127gs]";
  const std::vector<std::string> lines = lines_of(results());
  ASSERT_EQ(lines.size(), 5u) << results();
  EXPECT_TRUE(is_stamp(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "MM127 has a factor: 11" + tag);
  EXPECT_EQ(lines[2], "MM127 has a factor: 13" + tag);
  EXPECT_TRUE(is_stamp(lines[3])) << lines[3];
  // rfind with position 0 finds the text at the very start or not at all, so this is a prefix
  // test.
  EXPECT_EQ(lines[4].rfind("found 2 factors for MM127 in ", 0), 0u) << lines[4];

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  print_timestamp(f);
  // A stream that was written must be repositioned before it is read.
  std::rewind(f);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_EQ(line[std::strlen(line) - 1], '\n');
  // is_stamp compares the exact length, so the line feed is cut off first.
  line[std::strlen(line) - 1] = '\0';
  EXPECT_TRUE(is_stamp(line)) << line;
}

// Compact mode ends the open progress line before the first factor of a class.
TEST_F(ResultsTest, CompactModeLineFeedBeforeFirstFactor) {
  m_.settings.print_mode = 1;
  // The leading line feed goes to the console alone, and just for index 0; the file lines below
  // stay without it.
  EXPECT_EQ(factor(0, "11"), "\nMM127 has a factor: 11\n");
  EXPECT_EQ(factor(1, "13"), "MM127 has a factor: 13\n");
  EXPECT_EQ(results(), "MM127 has a factor: 11 [TF:147:148:vorn " VORN_VERSION
                       " tolvar_barrett183_M127gs]\n"
                       "MM127 has a factor: 13 [TF:147:148:vorn " VORN_VERSION " tolvar_barrett183_M127gs]\n");
}

// A result that cannot reach the results file must not vanish silently: the
// console keeps it and an ERROR line names the file.
TEST_F(ResultsTest, UnwritableResultsFileIsReported) {
  struct unwritable_case {
    const char* file;
    std::function<void()> prepare;
    const char* error;
    int errno_value;
  };
  // Two ways to fail: a directory can't be opened for appending, while /dev/full opens and then
  // refuses the data with ENOSPC.
  const unwritable_case cases[] = {
      {"results.txt", [] { mkdir("results.txt", 0755); },
       "ERROR: can't open \"results.txt\" for appending; this result is only on the console\n", EISDIR},
      {"/dev/full", [] {}, "ERROR: can't write to \"/dev/full\"; this result is only on the console\n", ENOSPC},
  };
  for (const unwritable_case& c : cases) {
    SCOPED_TRACE(c.file);
    c.prepare();
    std::strcpy(m_.settings.results_file, c.file);
    // With stamps on, index 0 has a stamp and a line to write, yet one ERROR line is expected.
    m_.settings.time_stamp_in_results = 1;
    EXPECT_EQ(factor(0, "4242"), std::string("MM127 has a factor: 4242\n") + c.error);
    EXPECT_EQ(factor(10 + 3, nullptr), std::string("MM127: 3 additional factors not shown\n") + c.error);
    // The stage result is not recorded either: its ERROR repeats it.
    const std::string result =
        "found 1 factor for MM127 in k range: 524288 to 1048575 (148-bit factors) [vorn " VORN_VERSION
        " tolvar_barrett183_M127gs]";
    // The result text is expected twice, as the normal line and inside the ERROR, together with
    // the system's reason.
    EXPECT_EQ(result_line(1), result + "\nERROR: can't append to \"" + c.file + "\" (" + std::strerror(c.errno_value) +
                                  "); the work file keeps this stage. Result: " + result + "\n");
  }
}

// A stage result that cannot be appended whole to both files leaves neither
// changed, and the caller learns of it.
TEST_F(ResultsTest, ResultNotRecordedLeavesNoLine) {
  struct not_recorded_case {
    const char* name;
    std::function<void()> prepare;
    const char* file;  // the file the ERROR names
    int error;
  };
  // This is 2001 bytes, so the limit of 2050 set below leaves room for 49 more and the result line
  // is cut in the middle.
  const std::string before = std::string(2000, '#') + "\n";
  const not_recorded_case cases[] = {
      {"results.txt is a directory", [] { mkdir("results.txt", 0755); }, "results.txt", EISDIR},
      {"results.jsonl is a directory", [] { mkdir("results.jsonl", 0755); }, "results.jsonl", EISDIR},
      // A short write: the file may grow by a few bytes only, so the line is
      // cut; it must be taken back to where the append began.
      {"short write",
       [] {
         // By default this signal ends the process; when it is ignored, the write fails with EFBIG
         // instead.
         std::signal(SIGXFSZ, SIG_IGN);
         struct rlimit limit;
         getrlimit(RLIMIT_FSIZE, &limit);
         limit.rlim_cur = 2050;  // stays above what the captured console takes
         // Just the soft limit is lowered, so it can be raised to the hard limit again after the
         // call.
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       "results.txt", EFBIG},
  };
  for (const not_recorded_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("results.txt");
    std::filesystem::remove_all("results.jsonl");
    c.prepare();
    // Runs after prepare, so a directory made there stays in place; under the size limit the 2001
    // bytes still fit.
    if (!std::filesystem::is_directory("results.txt")) write_file("results.txt", before);
    m_.settings.results_json = 1;
    std::strcpy(m_.settings.results_json_file, "results.jsonl");
    // m_ lives through all cases of the loop, so what a failed case left here is cleared.
    m_.results_failed = 0;
    testing::internal::CaptureStdout();
    const int r = print_result_line(&m_, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    // Raised again before the checks, so that their output and the files of later cases are not
    // cut.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_EQ(r, c.error);
    EXPECT_NE(out.find(std::string("ERROR: can't append to \"") + c.file + "\""), std::string::npos) << out;
    // This matters most when results.jsonl is the directory: results.txt could take the line, yet
    // must end with its old content.
    if (std::filesystem::is_regular_file("results.txt")) {
      EXPECT_EQ(results(), before);
    }
    // The attempt may have created the file; it may then exist but must be empty.
    if (std::filesystem::is_regular_file("results.jsonl")) {
      EXPECT_EQ(std::filesystem::file_size("results.jsonl"), 0u);
    }
  }
}

}  // namespace
