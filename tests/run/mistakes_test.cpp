// The real binary on the mistakes volunteers make and the situations they run
// into: mistyped lines, bounds and settings, a missing work file, two vorns on
// one work file, a split run twice, k ranges at the edges of bit levels. Each
// case runs in its own scratch directory; what it must leave is checked there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <regex>

#include "harness.h"
#include "krange/krange.h"
#include "report/version.h"

namespace {

const std::string kFastIni = fast_ini();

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

const mistake_case kCases[] = {
    // The typo'd line and the one with a fraction stay word for word after
    // every other line has finished, and the run ends with the list of both.
    {"refused_lines_stay_and_are_listed",
     "MMFactor=31,30000000,30001000\n// meant 127,170,171\nMMFactor=127,300,301\n// next\n"
     "MMFactor=31,20000000,20000100.7 // c\n// the last one\nMMFactor=31,50000000,50001000\n// end\n",
     kFastIni,
     nullptr,
     {},
     0,
     {"WARNING: ignoring line 2 in \"worktodo.txt\"! Reason: invalid data: MM127 accepts bit levels 147 to 191\n",
      "WARNING: ignoring line 4 in \"worktodo.txt\"! Reason: invalid data: the upper bound 20000100.7 is not an "
      "integer\n",
      "ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\"\n"
      "2 lines of the work file \"worktodo.txt\" were not run:\n"
      "  line 2 (invalid data: MM127 accepts bit levels 147 to 191): MMFactor=127,300,301\n"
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
    // Start-up failures are failures: an ERROR with the cause, status 1,
    // nothing run. A used-up work file is not one.
    {"work_file_name_mistyped",
     "MMFactor=31,30000000,30001000\n",
     kFastIni + "WorkFile=worktodo.tx\n",
     nullptr,
     {},
     1,
     {"ERROR: can't open the work file \"worktodo.tx\": No such file or directory\n"},
     [](const std::string& d, const std::string& out) {
       EXPECT_FALSE(contains(out, "CUDA device info")) << out;
       EXPECT_FALSE(file_exists(d + "/results.txt"));
     }},
    {"work_file_in_a_missing_directory",
     "",
     kFastIni + "WorkFile=campaign/worktodo.txt\n",
     nullptr,
     {},
     1,
     {"ERROR: can't open the work file \"campaign/worktodo.txt\": No such file or directory\n"},
     nullptr},
    {"work_file_used_up", "// all done\n", kFastIni, nullptr, {}, 0, {"no valid assignment found"}, nullptr},
    {"disabled_kernel_name_mistyped",
     "MMFactor=61,81,82\n",
     kFastIni + "DisabledKernels=tolvar_barrett89_M31gs, tolvar_barrett108_M61\n",
     nullptr,
     {},
     1,
     {"ERROR: DisabledKernels names an unknown kernel \"tolvar_barrett108_M61\"; the nearest kernel name is "
      "\"tolvar_barrett108_M61gs\"\n"},
     [](const std::string& d, const std::string& out) {
       EXPECT_FALSE(contains(out, "Starting trial factoring")) << out;
       EXPECT_EQ(read_file(d + "/worktodo.txt"), "MMFactor=61,81,82\n");
     }},
    {"setting_name_mistyped",
     "",
     "CheckpointDelai=60\n" + kFastIni + "CheckpointDelai=61\n",
     nullptr,
     {},
     0,
     {"WARNING: vorn.ini line 1: unknown key \"CheckpointDelai\", ignoring it; the nearest known key is "
      "\"CheckpointDelay\"\n"},
     [](const std::string&, const std::string& out) {
       EXPECT_EQ(out.find("unknown key"), out.rfind("unknown key")) << out;  // once per key
     }},
    // After a split the directory it was made from does not run the split's
    // lines again; a line added since runs.
    {"split_lines_refused_where_split_from",
     "MMFactor=31,30000000,30001000\n",
     kFastIni + "ComputerID=box\n",
     [](const std::string& d) {
       const run_result split = run_binary(d, {"-split", "2", "camp"});
       ASSERT_EQ(split.status, 0) << split.out;
       EXPECT_TRUE(contains(split.out, "vorn-splits.txt records its 1 line handed to the split")) << split.out;
       write_file(d + "/worktodo.txt", "MMFactor=31,30002000,30003000 // added\n" + read_file(d + "/worktodo.txt"));
     },
     {},
     1,
     {"no factor for MM31 in k range: 30002000 to 30003000 (57-bit factors)",
      "ERROR: line 1 (MMFactor=31,30000000,30001000) of \"worktodo.txt\" was handed to the split in \"camp\" "
      "(vorn -split, "},
     [](const std::string& d, const std::string&) {
       EXPECT_EQ(read_file(d + "/worktodo.txt"), "MMFactor=31,30000000,30001000\n");
       EXPECT_EQ(result_lines(read_file(d + "/results.txt")).size(), 1u);
       // Each part names itself in its results.
       EXPECT_TRUE(contains(read_file(d + "/camp/part-001/vorn.ini"), "\nComputerID=box-001\n"));
       EXPECT_TRUE(contains(read_file(d + "/camp/part-002/vorn.ini"), "\nComputerID=box-002\n"));
       const run_result part = run_binary(d + "/camp/part-001", {});  // the only part with k of this line
       EXPECT_EQ(part.status, 0) << part.out;
       EXPECT_TRUE(contains(read_file(d + "/camp/part-001/results.jsonl"), ",\"computer\":\"box-001\","));
     }},
    // A record that cannot be read guards nothing: the run goes on and says so.
    {"split_record_damaged",
     "MMFactor=31,30000000,30001000\n",
     kFastIni,
     [](const std::string& d) { write_file(d + "/vorn-splits.txt", "vorn-splits 1\nline MM 31 56\n"); },
     {},
     0,
     {"WARNING: can't read the split record \"vorn-splits.txt\"; lines handed to a split may run here again\n",
      "no factor for MM31 in k range: 30000000 to 30001000 (57-bit factors)"},
     nullptr},
    // The test mode cuts stages short: their results say so, and a merge of
    // parts run that way is no complete campaign.
    {"test_mode_stages_are_partial",
     "MMFactor=31,30000000,31000000\n",
     kFastIni,
     [](const std::string& d) {
       const run_result split = run_binary(d, {"-split", "2", "camp"});
       ASSERT_EQ(split.status, 0) << split.out;
       for (const char* part : {"/camp/part-001", "/camp/part-002"}) {
         const run_result r = run_binary(d + part, {"-v", "88"});
         ASSERT_EQ(r.status, 0) << r.out;
         const std::vector<std::string> lines = result_lines(read_file(d + part + "/results.txt"));
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_TRUE(contains(lines[0], "(57-bit factors) (partially tested) [vorn ")) << lines[0];
         EXPECT_TRUE(contains(read_file(d + part + "/results.jsonl"), "\"range_complete\":false"));
       }
     },
     {"-merge", "camp"},
     1,
     {"incomplete: part-001 partial (partially tested), part-002 partial (partially tested)\n"
      "  no factor for MM31 in k range: 30M to 31M (57-bit factors) (partially tested) [vorn " VORN_VERSION " "
      "tolvar_barrett89_M31gs]\n",
      "0 of 1 stages complete\n"},
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, Mistakes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<mistake_case>& info) {
                           return std::string(info.param.name);
                         });

// Two directories whose WorkFile names one file, one of them through a link:
// the second vorn stops at start-up naming the first, and the first, held at
// the work file's lock file meanwhile, then runs the line once.
TEST(OneWorkFile, SecondVornFromAnotherDirectoryIsRefused) {
  const std::string root = make_scratch_dir();
  for (const char* sub : {"/shared", "/a", "/b", "/c"}) ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0);
  const std::string work = root + "/shared/worktodo.txt";
  write_file(work, "MMFactor=31,30000000,30100000\n");
  write_file(root + "/a/vorn.ini", kFastIni + "WorkFile=../shared/worktodo.txt\n");
  write_file(root + "/b/vorn.ini", kFastIni + "WorkFile=../shared/worktodo.txt\n");
  ASSERT_EQ(symlink("../shared/worktodo.txt", (root + "/c/linked.txt").c_str()), 0);
  write_file(root + "/c/vorn.ini", kFastIni + "WorkFile=linked.txt\n");
  write_file(work + ".lck", std::to_string(getpid()) + "\n");
  run_result second{-1, ""}, third{-1, ""};
  std::string holder;
  const run_result first = run_binary(root + "/a", {}, {{"waiting until", 0, [&] {
                                                           holder = read_file(root + "/a/vorn.lock");
                                                           second = run_binary(root + "/b", {}, {}, 60);
                                                           third = run_binary(root + "/c", {}, {}, 60);
                                                           unlink((work + ".lck").c_str());
                                                         }}});
  EXPECT_EQ(first.status, 0) << first.out;
  ASSERT_FALSE(holder.empty());
  holder.pop_back();  // the line feed
  char real[PATH_MAX];
  ASSERT_NE(realpath((root + "/a").c_str(), real), nullptr);
  for (const auto& [r, name] : {std::pair{second, "../shared/worktodo.txt"}, std::pair{third, "linked.txt"}}) {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR: another vorn (process " + holder + ", in \"" + real +
                                    "\") is working on the work file \"" + name +
                                    "\"; only one vorn may work on a work file\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "got assignment")) << r.out;
  }
  EXPECT_EQ(read_file(work), "");
  EXPECT_EQ(result_lines(read_file(root + "/a/results.txt")).size(), 1u);
  EXPECT_FALSE(file_exists(root + "/b/results.txt"));
  remove_tree(root);
}

// Every rewrite replaces the work file; the claim goes with it, so a vorn
// started after a rewrite is refused too. The first line runs as two stages
// (k across 2^25); the first vorn is held at the work file's lock file before
// the rewrite of its second stage, when the work file it holds is the one the
// first stage's rewrite made.
TEST(OneWorkFile, ClaimOutlastsTheRewrites) {
  const std::string root = make_scratch_dir();
  for (const char* sub : {"/a", "/b"}) ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0);
  const std::string work = root + "/a/worktodo.txt";
  write_file(work, "MMFactor=31,33553000,33556000\nMMFactor=31,30004000,30005000\n");
  write_file(root + "/a/vorn.ini", kFastIni);
  write_file(root + "/b/vorn.ini", kFastIni + "WorkFile=../a/worktodo.txt\n");
  run_result second{-1, ""};
  std::string work_then;
  const run_result first = run_binary(root + "/a", {},
                                      {{"Starting trial factoring of MM31 in k range: 33554432 to 33556000", 0,
                                        [&] { write_file(work + ".lck", std::to_string(getpid()) + "\n"); }},
                                       {"waiting until", 0, [&] {
                                          work_then = read_file(work);
                                          second = run_binary(root + "/b", {}, {}, 60);
                                          unlink((work + ".lck").c_str());
                                        }}});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(work_then.rfind("MMFactor=31,57,33556000\n", 0), 0u) << work_then;  // rewritten by then
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_TRUE(contains(second.out, "is working on the work file \"../a/worktodo.txt\"")) << second.out;
  EXPECT_EQ(result_lines(read_file(root + "/a/results.txt")).size(), 3u);
  EXPECT_EQ(read_file(work), "");
  remove_tree(root);
}

}  // namespace

namespace {

struct k_stage {
  uint64_t k_min, k_max;
  int bit_min, bit_max;
};

// The stages of results.jsonl in order, with the k range each searched.
std::vector<k_stage> jsonl_stages(const std::string& jsonl) {
  std::vector<k_stage> stages;
  const std::regex field("\"k_min\":([0-9]+),\"k_max\":([0-9]+),\"bit_min\":([0-9]+),\"bit_max\":([0-9]+)");
  for (auto it = std::sregex_iterator(jsonl.begin(), jsonl.end(), field); it != std::sregex_iterator(); ++it)
    stages.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
  return stages;
}

struct edge_case {
  const char* name;
  bool fermat;
  unsigned exponent;
  int edge;  // bit level whose first k the range starts near
};
void PrintTo(const edge_case& c, std::ostream* os) { *os << c.name; }

class KRangeEdges : public ::testing::TestWithParam<edge_case> {};

// A k range that starts just below, at or just above the first k of a bit
// level is searched exactly as written: the stages' k ranges follow each other
// without gap or overlap from the first k to the last, each in the bit level
// that holds it, and the line is gone at the end.
TEST_P(KRangeEdges, EveryKWrittenIsSearched) {
  const edge_case& c = GetParam();
  const uint64_t first = calculate_k_min(c.fermat, c.exponent, c.edge);
  // From 10^15 on a k bound is a multiple of 1000: the nearest ones below and above.
  std::vector<uint64_t> starts = {first - 1, first, first + 1};
  if (first >= 1000000000000000ull) starts = {(first - 1) / 1000 * 1000, (first + 999) / 1000 * 1000};
  for (const uint64_t lo : starts) {
    const uint64_t hi = lo + 2000;
    const std::string line = std::string(c.fermat ? "FermatFactor=" : "MMFactor=") + std::to_string(c.exponent) + "," +
                             std::to_string(lo) + "," + std::to_string(hi) + "\n";
    SCOPED_TRACE(line);
    const std::string dir = make_scratch_dir();
    write_file(dir + "/worktodo.txt", line);
    write_file(dir + "/vorn.ini", kFastIni);
    const run_result r = run_binary(dir, {"-v", "0"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<k_stage> stages = jsonl_stages(read_file(dir + "/results.jsonl"));
    ASSERT_EQ(stages.size(), lo < first ? 2u : 1u) << read_file(dir + "/results.jsonl");
    uint64_t next = lo;
    for (const k_stage& s : stages) {
      EXPECT_EQ(s.k_min, next);
      EXPECT_EQ(s.bit_min + 1, s.bit_max);
      EXPECT_EQ(s.bit_min, s.k_min >= first ? c.edge : c.edge - 1);
      EXPECT_EQ(calculate_k_min(c.fermat, c.exponent, s.bit_min) <= s.k_min, true);
      EXPECT_LE(s.k_max, calculate_k_max(c.fermat, c.exponent, s.bit_max));
      next = s.k_max + 1;
    }
    EXPECT_EQ(next, hi + 1);
    EXPECT_EQ(read_file(dir + "/worktodo.txt"), "");
    remove_tree(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KRangeEdges,
                         ::testing::Values(edge_case{"mm31_at_2_to_the_72", false, 31, 72},
                                           edge_case{"mm31", false, 31, 90}, edge_case{"mm61", false, 61, 101},
                                           edge_case{"mm61_near_2_to_the_63", false, 61, 124},
                                           edge_case{"mm89", false, 89, 129}, edge_case{"mm107", false, 107, 150},
                                           edge_case{"mm127", false, 127, 170}, edge_case{"f54", true, 54, 94},
                                           edge_case{"f100", true, 100, 140}),
                         [](const ::testing::TestParamInfo<edge_case>& info) { return std::string(info.param.name); });

// The line of the report: from k = 2^40 the first 512 k lie in the bit level
// below. Run whole and split, the stages cover the k written, and the line
// keeps what is left after the first, as a bit-level line does.
TEST(KRangeEdges, LineAcrossABitLevelRunsAsTwoStagesWholeAndSplit) {
  const std::string dir = make_scratch_dir();
  write_file(dir + "/worktodo.txt", "MMFactor=31,1099511627776,1099511727776\n");
  write_file(dir + "/vorn.ini", kFastIni);
  const run_result split = run_binary(dir, {"-split", "3", "camp"});
  ASSERT_EQ(split.status, 0) << split.out;
  EXPECT_TRUE(contains(split.out, "line 1 (MMFactor=31,1099511627776,1099511727776): 2 stages\n")) << split.out;

  const std::string whole = make_scratch_dir();
  write_file(whole + "/worktodo.txt", read_file(dir + "/worktodo.txt"));
  write_file(whole + "/vorn.ini", kFastIni);
  std::string after_first;
  const run_result r = run_binary(whole, {}, {{"Starting trial factoring of MM31 in k range: 1099511628288", 0, [&] {
                                                 after_first = read_file(whole + "/worktodo.txt");
                                               }}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(after_first, "MMFactor=31,72,1099511727776\n");
  const std::vector<std::string> unsplit = result_lines(read_file(whole + "/results.txt"));
  ASSERT_EQ(unsplit.size(), 2u);
  EXPECT_EQ(unsplit[0].rfind("no factor for MM31 in k range: 1099511627776 to 1099511628287 (72-bit factors) [", 0), 0u)
      << unsplit[0];
  EXPECT_EQ(unsplit[1].rfind("no factor for MM31 in k range: 1099511628288 to 1099511727776 (73-bit factors) [", 0), 0u)
      << unsplit[1];

  for (const char* part : {"/camp/part-001", "/camp/part-002", "/camp/part-003"}) {
    const run_result p = run_binary(dir + part, {"-v", "0"});
    EXPECT_EQ(p.status, 0) << p.out;
  }
  const run_result merged = run_binary(dir, {"-merge", "camp"});
  EXPECT_EQ(merged.status, 0) << merged.out;
  EXPECT_TRUE(contains(merged.out, "2 of 2 stages complete")) << merged.out;
  for (const std::string& line : unsplit) EXPECT_TRUE(contains(merged.out, "\n  " + line + "\n")) << merged.out;
  remove_tree(whole);
  remove_tree(dir);
}

}  // namespace
