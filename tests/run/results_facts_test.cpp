// The facts of its run in each line of results.jsonl on the real binary: the
// device and build, the host where ComputerID is not set, the stage's start
// and elapsed time, and the flags for a resumed stage, -nocheck and the test
// mode; scripts/results_jsonl.py checks them and refuses a line whose facts
// are wrong.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>

#include "harness.h"
#include "report/version.h"

namespace {

struct facts_case {
  const char* name;
  std::string ini_extra;
  std::vector<std::string> args;
  bool stop_and_resume;
  std::vector<std::string> members;  // each ,"name":value must be in the line
  std::string absent;                // a member that must not be
};
void PrintTo(const facts_case& c, std::ostream* os) { *os << c.name; }

class RunFacts : public ::testing::TestWithParam<facts_case> {
 protected:
  std::string dir = make_scratch_dir();
  ~RunFacts() override { remove_tree(dir); }
};

TEST_P(RunFacts, InResultsJsonl) {
  const facts_case& c = GetParam();
  write_file(dir + "/worktodo.txt", "MMFactor=31,60,61\n");
  write_file(dir + "/vorn.ini", fast_ini() + "GPUProgressFormat=c%c\n" + c.ini_extra);
  if (c.stop_and_resume) {
    run_result stopped = run_binary(dir, c.args, {{"c300\n", SIGINT}});
    ASSERT_EQ(stopped.status, 0) << stopped.out;
    ASSERT_FALSE(file_exists(dir + "/results.jsonl"));
  }
  run_result r = run_binary(dir, c.args);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string line = read_file(dir + "/results.jsonl");
  EXPECT_TRUE(
      std::regex_search(line, std::regex(",\"device\":\"CPU device layer \\(\\d+ worker threads\\), engine "
                                         "[a-z0-9]+, [^\"]+\",\"build\":\"CPU device layer, exponentiation "
                                         "engine [a-z0-9]+, sieve shape [a-z]+\",\"stage_start\":\"20\\d\\d-"
                                         "\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\",\"elapsed_seconds\":\\d+\\.\\d{3},")))
      << line;
  for (const std::string& m : c.members) EXPECT_NE(line.find("," + m), std::string::npos) << m << "\n" << line;
  if (!c.absent.empty()) {
    EXPECT_EQ(line.find(c.absent), std::string::npos) << line;
  }
  const run_result checked = read_results_jsonl(dir + "/results.jsonl");
  EXPECT_EQ(checked.status, 0) << checked.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunFacts,
    ::testing::Values(
        facts_case{"plain", "", {}, false, {"\"resumed\":false,\"nocheck\":false,\"test_mode\":false,"}, ""},
        facts_case{"host_without_computer_id", "V5UserID=ann\n", {}, false, {"\"user\":\"ann\",\"host\":\""}, ""},
        facts_case{"no_host_with_computer_id",
                   "ComputerID=box7\n",
                   {},
                   false,
                   {"\"computer\":\"box7\",\"device\":"},
                   "\"host\""},
        facts_case{"resumed", "", {}, true, {"\"resumed\":true,\"nocheck\":false,"}, ""},
        facts_case{"nocheck", "", {"-nocheck"}, true, {"\"resumed\":true,\"nocheck\":true,"}, ""},
        facts_case{"test_mode", "", {"-v", "88"}, false, {"\"range_complete\":false", "\"test_mode\":true,"}, ""}),
    [](const ::testing::TestParamInfo<facts_case>& info) { return std::string(info.param.name); });

// A line whose facts are wrong is refused even with its checksum made anew.
TEST(RunFactsChecker, RefusesWrongFacts) {
  const std::string dir = make_scratch_dir();
  const std::string good =
      "{\"program\":{\"name\":\"vorn\",\"version\":\"" VORN_VERSION
      "\",\"kernel\":\"k\"},\"worktype\":\"MM\",\"exponent\":31,"
      "\"k_min\":1,\"k_max\":2,\"bit_min\":56,\"bit_max\":57,\"range_complete\":true,\"factors\":[],"
      "\"factor_count\":0,\"host\":\"h\",\"device\":\"d\",\"build\":\"b\",\"stage_start\":\"2027-01-04T00:50:00Z\","
      "\"elapsed_seconds\":1.5,\"resumed\":false,\"nocheck\":false,\"test_mode\":false,\"timestamp\":\"2027-01-04T00:"
      "50:01Z\"";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\"resumed\":false", "its resumed is missing or not true or false"},
      {"\"elapsed_seconds\":1.5", "its elapsed_seconds is missing or not a number of seconds"},
      {"\"host\":\"h\",", "its host is missing or not text"},
      {"\"stage_start\":\"2027-01-04T00:50:00Z\"", "its stage_start is missing or not a UTC time"},
  };
  for (const auto& [cut, reason] : cases) {
    std::string body = good;
    if (!cut.empty()) {
      const size_t at = body.find(cut);
      body.replace(at, cut.size(), cut == "\"host\":\"h\"," ? "" : cut.substr(0, cut.find(':') + 1) + "\"x\"");
    }
    // The checksum over the body, by Python's zlib, so that only the facts are wrong.
    write_file(dir + "/body.txt", body);
    write_file(dir + "/make.py",
               "import zlib\nb = open('body.txt','rb').read()\n"
               "open('results.jsonl','wb').write(b + b',\"checksum\":\"%08X\"}\\n' % zlib.crc32(b))\n");
    run_in_child(dir, [] {
      execlp("python3", "python3", "-S", "make.py", (char*)nullptr);
      return 127;
    });
    const run_result r = read_results_jsonl(dir + "/results.jsonl");
    SCOPED_TRACE(cut);
    EXPECT_EQ(r.status, reason.empty() ? 0 : 1) << r.out;
    if (!reason.empty()) {
      EXPECT_NE(r.out.find("line 1: " + reason + "\n"), std::string::npos) << r.out;
    }
  }
  remove_tree(dir);
}

}  // namespace
