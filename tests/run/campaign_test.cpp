// Split and merge on the real binary: a work file split into part directories,
// each part run by its own vorn, and the merge of their results compared with
// one unsplit run of the same work file. Published factors (tests/data) on
// narrow k ranges keep each run to a fraction of a second.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <regex>
#include <set>
#include <sstream>

#include "harness.h"
#include "report/version.h"

namespace {

std::string fast_ini(int stop_after_factor = 0) {
  return "GPUSievePrimes=0\nGPUSieveSize=4\nGPUSieveProcessSize=8\nCheckpoints=1\nCheckpointDelay=30\n"
         "StopAfterFactor=" +
         std::to_string(stop_after_factor) + "\nPrintMode=0\nTimeStampInResults=0\nWorkFile=worktodo.txt\n";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "<name> has a factor: <digits>" of every factor line.
std::multiset<std::string> factors_in(const std::string& results) {
  std::multiset<std::string> found;
  for (const std::string& line : lines_of(results)) {
    const size_t at = line.find(" [TF:");
    if (contains(line, " has a factor: ") && at != std::string::npos) found.insert(line.substr(0, at));
  }
  return found;
}

struct Campaign : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~Campaign() override { remove_tree(dir); }

  void setup(const std::string& worktodo, const std::string& ini = fast_ini()) {
    write_file(dir + "/worktodo.txt", worktodo);
    write_file(dir + "/vorn.ini", ini);
  }
  std::string part(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "/camp/part-%03d", i);
    return dir + name;
  }
  run_result split(int parts) { return run_binary(dir, {"-split", std::to_string(parts), "camp"}); }
  void run_part(int i) {
    run_result r = run_binary(part(i), {"-v", "0"});
    ASSERT_EQ(r.status, 0) << r.out;
  }
  run_result merge() { return run_binary(dir, {"-merge", "camp"}); }
};

TEST_F(Campaign, SplitWritesPartsAndListsWhatItLeavesOut) {
  const std::string work =
      "// header comment\n"
      "MMFactor=31,20000000,20500000 // tail\n"
      "\n"
      "bogus line\n"
      "MMFactor=37,60,61\n"
      "FermatFactor=N/A,36,25709000000,25710000000\n";
  setup(work);
  run_result r = split(3);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "line 1 not split (comment): // header comment\n")) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "line 4 not split (doesn't begin with Factor=: a line begins with MMFactor= or "
                       "FermatFactor=): bogus line\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out,
                       "line 5 not split (invalid data: only the double Mersenne numbers MM31, MM61, MM89, "
                       "MM107 and MM127 are supported): MMFactor=37,60,61\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "line 3")) << r.out;
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), work);
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(read_file(part(i) + "/vorn.ini"), fast_ini() + "ComputerID=part-00" + std::to_string(i) + "\n");
    const std::vector<std::string> lines = lines_of(read_file(part(i) + "/worktodo.txt"));
    ASSERT_EQ(lines.size(), 2u) << i;
    EXPECT_EQ(lines[0].rfind("MMFactor=31,", 0), 0u);
    EXPECT_EQ(lines[1].rfind("FermatFactor=N/A,36,", 0), 0u);
  }
  EXPECT_EQ(read_file(part(1) + "/worktodo.txt").substr(0, 30), "MMFactor=31,20000000,20166299\n");
  EXPECT_TRUE(file_exists(dir + "/camp/vorn-split.txt"));

  // A second split into the same directory would mix two campaigns.
  r = split(3);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "already holds a split")) << r.out;
}

TEST_F(Campaign, SplitRefusesBadInput) {
  setup("MMFactor=31,20000000,20500000\n");
  for (const char* n : {"0", "-3", "x", "100000"}) {
    run_result r = run_binary(dir, {"-split", n, "camp"});
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_TRUE(contains(r.out, "can't parse the number of parts")) << r.out;
  }
  run_result r = run_binary(dir, {"-split", "3"});
  EXPECT_EQ(r.status, 1);
  r = run_binary(dir, {"-merge", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "merge needs a directory made by -split")) << r.out;
  // Every part would read and rewrite the one work file outside its directory.
  setup("MMFactor=31,20000000,20500000\n", "WorkFile=../worktodo.txt\n");
  r = split(3);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "names a directory")) << r.out;
  setup("// nothing to do\n");
  r = split(3);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir + "/camp"));
}

// Seven parts of bit-level, k-bound, multi-stage and keyed lines find exactly
// the factors of one unsplit run, and the merge prints the unsplit run's
// result line for every stage.
TEST_F(Campaign, UnionOfPartsEqualsUnsplitRun) {
  const std::string work =
      "MMFactor=31,20200000,20300000\n"
      "FermatFactor=N/A,36,25709300000,25709400000\n"
      "FermatFactor=54,4000,5000\n"
      "FermatFactor=50,64,66\n"
      "FermatFactor=key,63,64,66\n";
  setup(work);
  ASSERT_EQ(split(7).status, 0);
  // The unsplit run in a copy: the directory split from refuses to run the split's lines again.
  const std::string whole_dir = make_scratch_dir();
  write_file(whole_dir + "/worktodo.txt", work);
  write_file(whole_dir + "/vorn.ini", fast_ini());
  run_result whole = run_binary(whole_dir, {"-v", "0"});
  const std::string unsplit = read_file(whole_dir + "/results.txt");
  remove_tree(whole_dir);
  ASSERT_EQ(whole.status, 0) << whole.out;
  std::multiset<std::string> from_parts;
  for (int i = 1; i <= 7; i++) {
    run_part(i);
    for (const std::string& f : factors_in(read_file(part(i) + "/results.txt"))) from_parts.insert(f);
    EXPECT_EQ(read_file(part(i) + "/worktodo.txt"), "") << i;
  }
  EXPECT_EQ(from_parts, factors_in(unsplit));
  EXPECT_EQ(factors_in(unsplit).size(), 3u);

  run_result m = merge();
  EXPECT_EQ(m.status, 0) << m.out;
  EXPECT_TRUE(contains(m.out, "factors found: 3\n")) << m.out;
  EXPECT_TRUE(contains(m.out, "8 of 8 stages complete\n")) << m.out;
  for (const std::string& line : lines_of(unsplit)) {
    if (contains(line, " has a factor: ")) {
      EXPECT_TRUE(contains(m.out, "  " + line + "\n")) << line << "\n" << m.out;
    } else {
      EXPECT_TRUE(contains(m.out, "\n  " + line + "\n")) << line << "\n" << m.out;
    }
  }
}

struct boundary_case_t {
  const char* line;
  int parts;
  const char* piece;  // the manifest line that puts the factor at a part's edge
};

// The MM31 factor with k = 20269004 as the first or last k of a part, and as
// the first or last k of its class (k = 1064 mod 4620) on either side of an
// interior cut: exactly one part finds it and the merge lists it once.
TEST_F(Campaign, FactorOnAPartBoundaryIsFoundOnce) {
  const boundary_case_t cases[] = {
      {"MMFactor=31,20269004,20300000", 3, "piece 1 20269004 "},
      {"MMFactor=31,20240000,20269004", 3, " 20269004\n"},
      {"MMFactor=31,20240000,20295879", 2, "piece 2 20267940 20295879\n"},
      {"MMFactor=31,20240000,20305119", 2, "piece 1 20240000 20272559\n"},
  };
  for (const boundary_case_t& c : cases) {
    SCOPED_TRACE(c.line);
    remove_tree(dir + "/camp");
    setup(std::string(c.line) + "\n");
    ASSERT_EQ(split(c.parts).status, 0);
    EXPECT_TRUE(contains(read_file(dir + "/camp/vorn-split.txt"), c.piece)) << read_file(dir + "/camp/vorn-split.txt");
    int finders = 0;
    for (int i = 1; i <= c.parts; i++) {
      run_part(i);
      finders += (int)factors_in(read_file(part(i) + "/results.txt")).count("MM31 has a factor: 87054709261955177");
    }
    EXPECT_EQ(finders, 1);
    run_result m = merge();
    EXPECT_EQ(m.status, 0) << m.out;
    EXPECT_TRUE(contains(m.out, "factors found: 1\n")) << m.out;
  }
}

// A part not run, a part stopped after its factor's class (StopAfterFactor=2)
// and a part that found a factor but was stopped before its result line.
TEST_F(Campaign, MergeReportsMissingAndPartialParts) {
  setup("MMFactor=31,20000000,20500000\n");
  ASSERT_EQ(split(3).status, 0);
  write_file(part(2) + "/vorn.ini", fast_ini(2));  // part 2 holds the factor
  run_part(1);
  run_part(2);
  ASSERT_TRUE(contains(read_file(part(2) + "/results.txt"), "(partially tested)"));
  run_result m = merge();
  EXPECT_EQ(m.status, 1);
  EXPECT_TRUE(contains(m.out, "incomplete: part-002 partial (partially tested), part-003 missing (never started)\n"))
      << m.out;
  EXPECT_TRUE(contains(m.out,
                       "  found 1 factor for MM31 in k range: 20000000 to 20500000 (57-bit factors) (partially "
                       "tested) [vorn " VORN_VERSION " tolvar_barrett89_M31gs]\n"))
      << m.out;
  EXPECT_TRUE(contains(m.out, "0 of 1 stages complete\n")) << m.out;

  // Only the factor line reached the results file.
  const std::string factor_line = lines_of(read_file(part(2) + "/results.txt"))[0];
  write_file(part(2) + "/results.txt", factor_line + "\n");
  run_part(3);
  m = merge();
  EXPECT_EQ(m.status, 1);
  EXPECT_TRUE(contains(m.out, "incomplete: part-002 partial (no result line)\n")) << m.out;
  EXPECT_TRUE(contains(m.out, "  " + factor_line + "\n")) << m.out;
}

// StopAfterFactor=1 ends a line after the stage with the factor. A part's
// lines hold one stage each, so the part that finds the factor in the 67-bit
// stage still runs its share of the 68-bit stage, and the merge has both.
TEST_F(Campaign, MergeOfPartsUnderStopAfterFactor) {
  setup("FermatFactor=54,4100,9000\n", fast_ini(1));
  ASSERT_EQ(split(3).status, 0);
  for (int i = 1; i <= 3; i++) run_part(i);
  run_result m = merge();
  EXPECT_EQ(m.status, 0) << m.out;
  EXPECT_TRUE(contains(m.out, "factors found: 1\n  F52 has a factor: 74201307460556292097 [TF:66:67:")) << m.out;
  EXPECT_TRUE(contains(m.out, "(67-bit factors) (line 1): complete, 2 parts\n  found 1 factor for k*2^54+1 in"))
      << m.out;
  EXPECT_TRUE(contains(m.out, "(68-bit factors) (line 1): complete, 1 part\n  no factor for k*2^54+1 in")) << m.out;
}

// merged.jsonl and -status over a campaign never started, one with a part
// running, and one complete: each original stage one checked line with its
// parts, their results and states, and its factors.
TEST_F(Campaign, MergedJsonlAndStatusWhileTheCampaignRuns) {
  setup("MMFactor=31,20000000,20500000\nMMFactor=31,62,63\n");
  ASSERT_EQ(split(3).status, 0);
  auto merged = [&] { return lines_of(read_file(dir + "/camp/merged.jsonl")); };

  run_result m = merge();
  EXPECT_EQ(m.status, 1);
  EXPECT_TRUE(contains(m.out,
                       "incomplete: part-001 missing (never started), part-002 missing (never started), "
                       "part-003 missing (never started)\n"))
      << m.out;
  ASSERT_EQ(merged().size(), 2u);
  EXPECT_TRUE(contains(merged()[0],
                       "\"worktype\":\"MM\",\"exponent\":31,\"line\":1,\"k_min\":20000000,"
                       "\"k_max\":20500000,\"bit_min\":56,\"bit_max\":57,\"parts\":[{\"part\":\"part-001\","))
      << merged()[0];
  EXPECT_TRUE(contains(merged()[1],
                       "\"result\":\"missing\",\"state\":\"never started\"}],\"range_complete\":false,"
                       "\"factors\":[],\"factor_count\":0,"))
      << merged()[1];
  run_result st = run_binary(dir, {"-status", "camp"});
  EXPECT_EQ(st.status, 0) << st.out;
  EXPECT_TRUE(contains(st.out, "camp: a split campaign of 3 parts, 2 stages\n  part-001: never started\n")) << st.out;

  // Part 1 in its second stage: a merge and -status meanwhile.
  write_file(part(1) + "/vorn.ini", fast_ini() + "GPUProgressFormat=c%c S%S\n");
  run_result during_merge, during_status;
  run_result r = run_binary(part(1), {}, {{"c300 S2/2\n", 0, [&] {
                                             during_merge = merge();
                                             during_status = run_binary(dir, {"-status", "camp"});
                                           }}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::regex_search(during_merge.out, std::regex("part-001 missing \\(running, \\d+ % of stage 2 of 2\\), "
                                                             "part-002 missing \\(never started\\)")))
      << during_merge.out;
  EXPECT_TRUE(std::regex_search(during_status.out, std::regex("  part-001: running, \\d+ % of stage 2 of 2, time left "
                                                              "(about \\d+ seconds?|less than a second)\n")))
      << during_status.out;
  EXPECT_TRUE(contains(during_status.out, "0 of 3 parts finished, 1 running, 2 not running\n")) << during_status.out;
  EXPECT_TRUE(contains(during_status.out, " (its longest running part), and the parts not running\n"))
      << during_status.out;

  run_part(2);
  run_part(3);
  m = merge();
  EXPECT_EQ(m.status, 0) << m.out;
  ASSERT_EQ(merged().size(), 2u);
  EXPECT_TRUE(contains(merged()[0],
                       "\"result\":\"complete\",\"state\":\"finished\"}],\"range_complete\":true,"
                       "\"factors\":[\"87054709261955177\"],\"factor_count\":1,"))
      << merged()[0];
  EXPECT_TRUE(contains(merged()[1], "\"range_complete\":true,\"factors\":[],\"factor_count\":0,")) << merged()[1];
  EXPECT_EQ(read_results_jsonl(dir + "/camp/merged.jsonl").status, 0);  // the checksums, by zlib's rule
  EXPECT_FALSE(file_exists(dir + "/camp/merged.jsonl.tmp"));
  st = run_binary(dir, {"-status", "camp"});
  EXPECT_TRUE(contains(st.out, "3 of 3 parts finished, 0 running, 0 not running\ncampaign's time left: none"))
      << st.out;
}

// A part stopped by SIGTERM after it found its factor and then run again lists
// the factor in its stage's line of results.jsonl.
TEST_F(Campaign, FactorFoundBeforeAStopReachesThePartsResultsJsonl) {
  setup("MMFactor=31,20000000,20500000\n");
  ASSERT_EQ(split(3).status, 0);
  run_result first = run_binary(part(2), {}, {{"MM31 has a factor: ", SIGTERM}});  // part 2 holds the factor
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(contains(first.out, "received signal \"SIGTERM\"")) << first.out;
  ASSERT_EQ(read_file(part(2) + "/results.jsonl"), "");
  run_part(2);
  const run_result json = read_results_jsonl(part(2) + "/results.jsonl");
  EXPECT_EQ(json.status, 0) << json.out;
  EXPECT_TRUE(contains(json.out, "factors: 1\n  MM31 has a factor: 87054709261955177 [TF:56:57]\n")) << json.out;
}

}  // namespace

// A part run twice: first with StopAfterFactor=2 (its factor, then a "(partially tested)"
// line), then to the end (the factor again, then the complete line). Whatever the order
// of the two reports in its results file, the complete one wins and the factor counts
// once; two partial reports leave the piece partial.
TEST_F(Campaign, MergeOfAPartRunTwiceTakesItsCompleteReport) {
  setup("MMFactor=31,20000000,20500000\n");
  ASSERT_EQ(split(3).status, 0);
  const std::string work = read_file(part(2) + "/worktodo.txt");  // part 2 holds the factor
  write_file(part(2) + "/vorn.ini", fast_ini(2));
  run_part(2);
  const std::string partial = read_file(part(2) + "/results.txt");
  ASSERT_TRUE(contains(partial, "(partially tested)")) << partial;
  remove_tree(part(2));
  ASSERT_EQ(mkdir(part(2).c_str(), 0755), 0);
  write_file(part(2) + "/worktodo.txt", work);
  write_file(part(2) + "/vorn.ini", fast_ini(0));
  run_part(2);
  const std::string complete = read_file(part(2) + "/results.txt");
  ASSERT_FALSE(contains(complete, "(partially tested)")) << complete;
  run_part(1);
  run_part(3);
  const std::string found = "  found 1 factor for MM31 in k range: 20000000 to 20500000 (57-bit factors)";
  struct order_t {
    const char* name;
    std::string results;
    bool complete;
  };
  const order_t orders[] = {{"partial, then complete", partial + complete, true},
                            {"complete, then partial", complete + partial, true},
                            {"two partial", partial + partial, false}};
  for (const order_t& o : orders) {
    SCOPED_TRACE(o.name);
    write_file(part(2) + "/results.txt", o.results);
    run_result m = merge();
    EXPECT_EQ(m.status, o.complete ? 0 : 1) << m.out;
    EXPECT_TRUE(contains(m.out, "factors found: 1\n  MM31 has a factor: 87054709261955177 ")) << m.out;
    if (o.complete) {
      EXPECT_TRUE(contains(m.out, "(57-bit factors) (line 1): complete, 3 parts\n" + found + " [")) << m.out;
      EXPECT_TRUE(contains(m.out, "1 of 1 stages complete\n")) << m.out;
    } else {
      EXPECT_TRUE(
          contains(m.out, "incomplete: part-002 partial (partially tested)\n" + found + " (partially tested) ["))
          << m.out;
      EXPECT_TRUE(contains(m.out, "0 of 1 stages complete\n")) << m.out;
    }
  }
}

// Result lines for the same number and bit level but another k range (the neighbour's
// piece, the whole unsplit stage) in a part's results file: they mark nothing done.
TEST_F(Campaign, MergeKeepsResultLinesOfAnotherRangeOutOfThePiece) {
  setup("MMFactor=31,20000000,20500000\n");
  ASSERT_EQ(split(3).status, 0);
  run_part(1);
  run_part(3);
  // the whole stage's line, as one unsplit run writes it (in a directory of its own: the
  // split's source refuses work it handed out), and part 1's own line
  const std::string whole = dir + "/whole";
  ASSERT_EQ(mkdir(whole.c_str(), 0755), 0);
  write_file(whole + "/worktodo.txt", "MMFactor=31,20000000,20500000\n");
  ASSERT_EQ(run_binary(whole, {"-v", "0"}).status, 0);
  std::string foreign;
  for (const std::string& line : lines_of(read_file(whole + "/results.txt")))
    if (!contains(line, " has a factor: ")) foreign += line + "\n";
  for (const std::string& line : lines_of(read_file(part(1) + "/results.txt"))) foreign += line + "\n";
  ASSERT_EQ(lines_of(foreign).size(), 2u) << foreign;
  ASSERT_EQ(mkdir(part(2).c_str(), 0755) == 0 || errno == EEXIST, true);
  write_file(part(2) + "/results.txt", foreign);
  run_result m = merge();
  EXPECT_EQ(m.status, 1) << m.out;
  EXPECT_TRUE(contains(m.out, "note: part-002: 2 result lines outside the split's stages\n")) << m.out;
  EXPECT_TRUE(contains(m.out, "incomplete: part-002 missing (not running, no status file)\n")) << m.out;
  EXPECT_FALSE(contains(m.out, "  no factor for MM31 in k range: 20000000 to 20500000 (57-bit factors) [")) << m.out;
  EXPECT_TRUE(contains(m.out, "0 of 1 stages complete\n")) << m.out;
}
