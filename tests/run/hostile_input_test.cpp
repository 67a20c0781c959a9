// The real binary under hostile conditions and inputs as people write them: a
// results file that can take no more, lines that grow when rewritten or
// whose bound has a tail, a long comment in vorn.ini, a vorn.ini saved on
// Windows; and results.jsonl as a program reads it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "harness.h"
#include "report/version.h"

namespace {

const std::string kFastIni = fast_ini();

// k = 4119 holds the factor 74201307460556292097 of F52.
const char* const kF54 = "FermatFactor=54,4100,4200\n";
const char* const kF54Factor = "F52 has a factor: 74201307460556292097 [TF:66:67:vorn " VORN_VERSION
                               " tolvar_barrett89_F32_63gs]\n";
const char* const kF54Result =
    "found 1 factor for k*2^54+1 in k range: 4100 to 4200 (67-bit factors) [vorn " VORN_VERSION
    " tolvar_barrett89_F32_63gs]";

std::string padded(const std::string& text, size_t length) { return text + std::string(length - text.size(), 'c'); }

struct hostile_case {
  const char* name;
  std::string worktodo;
  std::string ini;  // vorn.ini as a whole
  std::function<void(const std::string& dir)> prepare;
  std::vector<std::string> args;
  int status;
  std::function<void(const std::string& dir, const std::string& out)> check;
  rlim_t file_limit = 0;  // when set, the largest file the binary may write
};
void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

class HostileInput : public ::testing::TestWithParam<hostile_case> {
 protected:
  std::string dir = make_scratch_dir();
  ~HostileInput() override { remove_tree(dir); }
};

TEST_P(HostileInput, Case) {
  const hostile_case& c = GetParam();
  write_file(dir + "/worktodo.txt", c.worktodo);
  write_file(dir + "/vorn.ini", c.ini);
  if (c.prepare) c.prepare(dir);
  const run_result r = c.file_limit == 0 ? run_binary(dir, c.args) : run_in_child(dir, [&] {
    struct rlimit limit = {c.file_limit, c.file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
    execl(VORN_BINARY, VORN_BINARY, (char*)nullptr);
    return 127;
  });
  EXPECT_EQ(r.status, c.status) << r.out;
  c.check(dir, r.out);
}

// Results files that have reached the largest size the process may write
// (RLIMIT_FSIZE): they can be opened but take no byte more, as on a full disk.
const std::string kFull = std::string(99999, '#') + "\n";
constexpr rlim_t kFileLimit = 100000;

const hostile_case kCases[] = {
    // The factor cannot be recorded: vorn stops after its class, before a
    // checkpoint passes it, so that the next run finds it again.
    {"results_txt_cannot_grow",
     kF54,
     kFastIni,
     [](const std::string& d) { write_file(d + "/results.txt", kFull); },
     {},
     1,
     [](const std::string& d, const std::string& out) {
       EXPECT_TRUE(contains(out,
                            "F52 has a factor: 74201307460556292097\n"
                            "ERROR: can't write to \"results.txt\"; this result is only on the console\n"
                            "ERROR: vorn stops; the work file keeps this stage and the next run tests class "))
           << out;
       EXPECT_EQ(read_file(d + "/results.txt"), kFull);  // no torn line
       EXPECT_EQ(read_file(d + "/worktodo.txt"), kF54);
       EXPECT_FALSE(file_exists(d + "/F54_66_67_4100_4200.ckp"));
       EXPECT_FALSE(file_exists(d + "/results.jsonl"));
       const run_result again = run_binary(d, {});
       EXPECT_EQ(again.status, 0) << again.out;
       EXPECT_EQ(read_file(d + "/results.txt"), kFull + kF54Factor + kF54Result + "\n");
       EXPECT_EQ(read_file(d + "/worktodo.txt"), "");
     },
     kFileLimit},
    {"results_jsonl_cannot_grow",
     kF54,
     kFastIni,
     [](const std::string& d) { write_file(d + "/results.jsonl", kFull); },
     {},
     1,
     [](const std::string& d, const std::string& out) {
       // The stage result cannot be recorded whole: the ERROR repeats it, the
       // line stays, and the checkpoint lets the next run report it at once.
       EXPECT_TRUE(contains(out, std::string("ERROR: can't append to \"results.jsonl\" (File too large); the work "
                                             "file keeps this stage. Result: ") +
                                     kF54Result + "\n"))
           << out;
       EXPECT_EQ(read_file(d + "/results.jsonl"), kFull);
       EXPECT_EQ(read_file(d + "/worktodo.txt"), kF54);
       EXPECT_TRUE(file_exists(d + "/F54_66_67_4100_4200.ckp"));
       // The factor line is there, the result line was taken back.
       EXPECT_EQ(read_file(d + "/results.txt"), kF54Factor);
       const run_result again = run_binary(d, {});
       EXPECT_EQ(again.status, 0) << again.out;
       EXPECT_TRUE(contains(again.out, "found a valid checkpoint file!")) << again.out;
       EXPECT_EQ(read_file(d + "/results.txt"), std::string(kF54Factor) + kF54Result + "\n");
       EXPECT_EQ(read_file(d + "/worktodo.txt"), "");
       write_file(d + "/new.jsonl", read_file(d + "/results.jsonl").substr(kFull.size()));
       const run_result reader = read_results_jsonl(d + "/new.jsonl");
       EXPECT_EQ(reader.status, 0) << reader.out;
       // The checkpoint carried the factor's digits to the line.
       EXPECT_TRUE(contains(reader.out, "factors: 1\n  F52 has a factor: 74201307460556292097 [TF:66:67]\n"))
           << reader.out;
     },
     kFileLimit},
    // 1.05e6 comes back as 1050000, one character longer: a line of 99
    // characters must still be read by the next stage and the next run.
    {"a_99_character_line_grows",
     padded("MMFactor=31,51,1.05e6 // ", 99) + "\n",
     kFastIni,
     nullptr,
     {},
     0,
     [](const std::string& d, const std::string& out) {
       EXPECT_FALSE(contains(out, "assignment not found")) << out;
       EXPECT_TRUE(contains(read_file(d + "/results.txt"), "(52-bit factors)")) << read_file(d + "/results.txt");
       EXPECT_TRUE(contains(read_file(d + "/results.txt"), "(53-bit factors)")) << read_file(d + "/results.txt");
       EXPECT_EQ(read_file(d + "/worktodo.txt"), "");
     }},
    {"a_bound_with_a_tail",
     "MMFactor=61,81,2e6e3\n",
     kFastIni,
     nullptr,
     {},
     0,
     [](const std::string& d, const std::string& out) {
       EXPECT_TRUE(contains(out,
                            "WARNING: ignoring line 1 in \"worktodo.txt\"! Reason: invalid format: \"e3\" after the "
                            "upper bound 2e6; a bound is a number alone\n"))
           << out;
       EXPECT_EQ(read_file(d + "/worktodo.txt"), "MMFactor=61,81,2e6e3\n");
       EXPECT_FALSE(file_exists(d + "/results.txt"));
     }},
    // Read in pieces, "Checkpoints=0" at byte 99 of the comment was a setting.
    {"a_long_comment_in_vorn_ini",
     "",
     "#" + std::string(98, ' ') + "Checkpoints=0\n" + kFastIni,
     nullptr,
     {},
     0,
     [](const std::string&, const std::string& out) {
       EXPECT_TRUE(contains(out, "  Checkpoints               enabled\n")) << out;
     }},
    {"vorn_ini_saved_on_windows",
     "",
     "GPUSievePrimes=0\r\nGPUSieveSize=4\r\nGPUSieveProcessSize=8\r\nWorkFile=work.txt\r\nCheckpoints=1\r\n"
     "CheckpointDelay=30\r\nStopAfterFactor=0\r\nPrintMode=0\r\nV5UserID=alice\r\nComputerID=box1\r\n"
     "TimeStampInResults=0\r\nResultsJSON=1\r\n",
     [](const std::string& d) { write_file(d + "/work.txt", kF54); },
     {},
     0,
     [](const std::string& d, const std::string& out) {
       EXPECT_FALSE(contains(out, "Can't open workfile")) << out;
       EXPECT_EQ(read_file(d + "/results.txt"),
                 std::string("UID: alice/box1, ") + kF54Factor + "UID: alice/box1, " + kF54Result + "\n");
       EXPECT_TRUE(contains(read_file(d + "/results.jsonl"), ",\"user\":\"alice\",\"computer\":\"box1\","));
       EXPECT_EQ(read_file(d + "/work.txt"), "");
     }},
    {"help",
     "",
     kFastIni,
     nullptr,
     {"--help"},
     0,
     [](const std::string&, const std::string& out) {
       EXPECT_TRUE(contains(out, " [options]\n  -h                     display this help and exit\n")) << out;
       EXPECT_FALSE(contains(out, "vorn v" VORN_VERSION)) << out;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<hostile_case>& info) {
                           return std::string(info.param.name);
                         });

// results.jsonl as a program reads it: partly tested stages (StopAfterFactor
// 2), factors of two kinds of number, a stage without a factor; the reader
// passes every line and refuses an edited or a torn one.
TEST(ResultsJsonl, CheckedByTheReader) {
  const std::string dir = make_scratch_dir();
  write_file(dir + "/worktodo.txt",
             "MMFactor=key-1,31,20000000,20500000\nFermatFactor=54,4100,9000\nMMFactor=31,30000000,30001000\n");
  write_file(dir + "/vorn.ini", std::string("StopAfterFactor=2\nV5UserID=alice\n") + kFastIni);
  const run_result r = run_binary(dir, {});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string path = dir + "/results.jsonl";
  const std::string lines = read_file(path);
  EXPECT_TRUE(contains(lines,
                       "\"range_complete\":false,\"factors\":[\"87054709261955177\"],\"factor_count\":1,"
                       "\"assignment_key\":\"key-1\",\"user\":\"alice\",\"host\":\""))
      << lines;
  EXPECT_TRUE(contains(lines, "\"factors\":[{\"factor\":\"74201307460556292097\",\"m\":52}]")) << lines;

  run_result reader = read_results_jsonl(path);
  EXPECT_EQ(reader.status, 0) << reader.out;
  EXPECT_TRUE(contains(reader.out,
                       "3 lines, every checksum right\nstages: 3 (1 complete, 2 partially tested)\n"
                       "factors: 2\n  MM31 has a factor: 87054709261955177 [TF:56:57]\n"
                       "  F52 has a factor: 74201307460556292097 [TF:66:67]\n"))
      << reader.out;

  std::string edited = lines;
  edited[edited.find("87054709261955177") + 3] = '9';
  write_file(path, edited.substr(0, edited.size() - 5));  // and the last line torn
  reader = read_results_jsonl(path);
  EXPECT_EQ(reader.status, 1) << reader.out;
  EXPECT_TRUE(contains(reader.out, ": line 1: checksum ")) << reader.out;
  EXPECT_TRUE(contains(reader.out, ": line 3: not whole (no line feed at its end)\n")) << reader.out;
  EXPECT_TRUE(contains(reader.out, "3 lines, 2 bad\n")) << reader.out;
  remove_tree(dir);
}

}  // namespace
