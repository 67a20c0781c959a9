// The real binary on the mistakes volunteers make and the situations they run
// into: mistyped lines, bounds and settings, a missing work file, two vorns on
// one work file, a split run twice, k ranges at the edges of bit levels. Each
// case runs in its own scratch directory; what it must leave is checked there.
#include <gtest/gtest.h>

#include <functional>

#include "harness.h"

namespace {

const std::string kFastIni = fast_ini();

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The stage result lines of results.txt, in order.
std::vector<std::string> result_lines(const std::string& results) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < results.size()) {
    size_t end = results.find('\n', start);
    if (end == std::string::npos) end = results.size();
    const std::string line = results.substr(start, end - start);
    if (line.rfind("no factor", 0) == 0 || line.rfind("found ", 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

struct mistake_case {
  const char* name;
  std::string worktodo;
  std::string ini;  // vorn.ini as a whole
  std::function<void(const std::string& dir)> prepare;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> output;  // texts the output must contain
  std::function<void(const std::string& dir, const std::string& out)> check;
};
void PrintTo(const mistake_case& c, std::ostream* os) { *os << c.name; }

class Mistakes : public ::testing::TestWithParam<mistake_case> {
 protected:
  std::string dir = make_scratch_dir();
  ~Mistakes() override { remove_tree(dir); }
};

TEST_P(Mistakes, Case) {
  const mistake_case& c = GetParam();
  write_file(dir + "/worktodo.txt", c.worktodo);
  write_file(dir + "/vorn.ini", c.ini);
  if (c.prepare) c.prepare(dir);
  const run_result r = run_binary(dir, c.args, {}, 120);
  EXPECT_EQ(r.status, c.status) << r.out;
  for (const std::string& text : c.output) EXPECT_TRUE(contains(r.out, text)) << "missing: " << text << "\n" << r.out;
  if (c.check) c.check(dir, r.out);
}

const char* const kMM31Stage57 =
    "no factor for MM31 in k range: 16777216 to 33554431 (57-bit factors) [vorn 0.28 tolvar_barrett89_M31gs]";

const mistake_case kCases[] = {
    // The typo'd line and the one with a fraction stay word for word after
    // every other line has finished, and the run ends with the list of both.
    {"refused_lines_stay_and_are_listed",
     "MMFactor=31,56,57\n// meant 127,170,171\nMMFactor=127,300,301\n// next\nMMFactor=31,20000000,20000100.7 // c\n"
     "// the last one\nMMFactor=31,57,58\n// end\n",
     kFastIni,
     nullptr,
     {},
     0,
     {"WARNING: ignoring line 2 in \"worktodo.txt\"! Reason: invalid data\n",
      "WARNING: ignoring line 4 in \"worktodo.txt\"! Reason: invalid data: the upper bound 20000100.7 is not an "
      "integer\n",
      "ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\"\n"
      "2 lines of the work file \"worktodo.txt\" were not run:\n"
      "  line 2 (invalid data): MMFactor=127,300,301\n"
      "  line 4 (invalid data: the upper bound 20000100.7 is not an integer): MMFactor=31,20000000,20000100.7 // c\n"},
     [](const std::string& d, const std::string&) {
       EXPECT_EQ(read_file(d + "/worktodo.txt"),
                 "// meant 127,170,171\nMMFactor=127,300,301\n// next\nMMFactor=31,20000000,20000100.7 // c\n// end\n");
       EXPECT_EQ(result_lines(read_file(d + "/results.txt")).size(), 2u);
     }},
    // Integers in exponent form are integers.
    {"bounds_in_exponent_form",
     "MMFactor=31,2.5e7,2.500001E+7\n",
     kFastIni,
     nullptr,
     {},
     0,
     {"no factor for MM31 in k range: 25000000 to 25000010 (57-bit factors)"},
     [](const std::string& d, const std::string& out) {
       EXPECT_EQ(read_file(d + "/worktodo.txt"), "");
       EXPECT_FALSE(contains(out, "were not run")) << out;
       EXPECT_FALSE(contains(out, "was not run")) << out;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, Mistakes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<mistake_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
