// -merge trusts neither its record nor the parts' results files: on the real
// binary, a record cut short, with a gap, with signed or huge numbers, and a
// part's results file with a forged factor line.
#include <gtest/gtest.h>

#include "harness.h"
#include "report/version.h"

namespace {

// Replaces only the first match and returns the text unchanged when there is none, so each search
// text must match the record exactly, line feeds included.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each test starts from a campaign split in three with every part already run, so a merge has real
// results to read. `record` keeps the intact split record in memory; tests write altered copies of
// it over the file.
struct MergeTrust : ::testing::Test {
  std::string dir = make_scratch_dir();
  std::string record;
  void SetUp() override {
    write_file(dir + "/worktodo.txt", "MMFactor=31,20000000,20500000\n");
    write_file(dir + "/vorn.ini", fast_ini());
    ASSERT_EQ(run_binary(dir, {"-split", "3", "camp"}).status, 0);
    for (const char* part : {"part-001", "part-002", "part-003"}) {
      const run_result r = run_binary(dir + "/camp/" + part, {"-v", "0"});
      ASSERT_EQ(r.status, 0) << r.out;
    }
    record = read_file(dir + "/camp/vorn-split.txt");
  }
  ~MergeTrust() override { remove_tree(dir); }
  run_result merge() { return run_binary(dir, {"-merge", "camp"}, {}, 60); }
};

TEST_F(MergeTrust, RefusesARecordItCannotVouchFor) {
  // The untouched campaign must merge first, so that a refusal below can only come from the edit
  // to the record.
  ASSERT_EQ(merge().status, 0);
  const size_t end = record.find("end 1 3\n");
  ASSERT_NE(end, std::string::npos) << record;
  const size_t second = record.find("piece 2 ");
  const size_t third = record.find("piece 3 ");
  // Checked before the cases are built, since erase() throws on a position of npos.
  ASSERT_TRUE(second != std::string::npos && third != std::string::npos) << record;
  struct record_case {
    const char* name;
    std::string text;
    const char* reason;
  };
  // The first case drops only the end line and leaves the others whole. The second also lowers
  // both counts from 3 to 2, so they agree with the two pieces left and only the gap can give it
  // away.
  const record_case cases[] = {
      {"cut at a line end", record.substr(0, end), "cut short"},
      {"a piece taken out",
       replaced(replaced(std::string(record).erase(second, third - second), " 3\npiece 1", " 2\npiece 1"), "end 1 3",
                "end 1 2"),
       "a gap between two pieces"},
      {"a signed number", replaced(record, "parts 3", "parts -1"), "parts"},
      {"two billion parts", replaced(record, "parts 3", "parts 2000000000"), "parts"},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir + "/camp/vorn-split.txt", c.text);
    const run_result r = merge();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR: \"camp/vorn-split.txt\" is not a valid split record\n")) << r.out;
    EXPECT_TRUE(contains(r.out, c.reason)) << r.out;
    // This also rules out "incomplete": a refused record must yield no stage summary at all.
    EXPECT_FALSE(contains(r.out, "complete")) << r.out;
  }
}

TEST_F(MergeTrust, ForgedFactorIsNotListedAsFound) {
  const std::string results = dir + "/camp/part-001/results.txt";
  // A factor of MM31 has the form 2k(2^31-1)+1, so 12345 is far too small to be one. The genuine
  // 87054709261955177 has k = 20269004, inside the campaign's range.
  const std::string forged = "MM31 has a factor: 12345 [TF:56:57:vorn " VORN_VERSION " tolvar_barrett89_M31gs]";
  write_file(results, forged + "\n" + read_file(results));
  const run_result r = merge();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "factors found: 1\n  MM31 has a factor: 87054709261955177 ")) << r.out;
  EXPECT_TRUE(contains(r.out, "factor lines that fail the check, not counted: 1\n  " + forged +
                                  "\n    does not divide the number it names; part-001\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "found 1 factor for MM31 in k range: 20000000 to 20500000 (57-bit factors)")) << r.out;
}

// A record of an older vorn (version 1, no end line) is still read, with a warning.
TEST_F(MergeTrust, OlderRecordIsStillRead) {
  // Dropping the end line gets a version 2 record refused as cut short; here the version 1 header
  // makes its absence acceptable.
  write_file(dir + "/camp/vorn-split.txt", replaced(replaced(record, "vorn-split 2", "vorn-split 1"), "end 1 3\n", ""));
  const run_result r = merge();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "WARNING: \"camp/vorn-split.txt\" comes from an older vorn")) << r.out;
  EXPECT_TRUE(contains(r.out, "1 of 1 stages complete\n")) << r.out;
}

}  // namespace
