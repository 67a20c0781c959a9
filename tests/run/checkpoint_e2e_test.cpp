// Stops, checkpoints and resuming on the real binary.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>

#include "app/entry.h"
#include "harness.h"
#include "krange/krange.h"
#include "report/version.h"

namespace {

// The stop between two classes: armed in a child that runs the entry point, the
// stand-ins below raise SIGINT in the loop's flush of stdout that follows the checkpoint
// test of class `stop_after` (the flush after its progress line, which print_status_line
// writes in one piece and flushes itself, is the second), and note whether a checkpoint
// existed at that moment.
int stop_after = -1;
int flushes_to_stop = 0;
int checkpoint_at_stop = -1;

template <class F>
F next_fn(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
  static const auto real = next_fn<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  if (stop_after >= 0 && file == stdout) {
    char line[32];
    std::snprintf(line, sizeof line, "probe %4d|", stop_after);
    if (size * count >= std::strlen(line) && std::memcmp(data, line, std::strlen(line)) == 0) flushes_to_stop = 2;
  }
  return real(data, size, count, file);
}

extern "C" int fflush(FILE* file) {
  static const auto real = next_fn<int (*)(FILE*)>("fflush");
  const int r = real(file);
  if (file == stdout && flushes_to_stop > 0 && --flushes_to_stop == 0) {
    checkpoint_at_stop = file_exists("F54_66_67_4100_8191.ckp") ? 1 : 0;
    raise(SIGINT);
  }
  return r;
}

namespace {

const char* const kIni =
    "GPUSievePrimes=0\nGPUSieveSize=4\nGPUSieveProcessSize=8\nCheckpoints=1\nCheckpointDelay=30\n"
    "StopAfterFactor=0\nPrintMode=0\nTimeStampInResults=0\n";
const char* const kLine = "FermatFactor=54,4100,8191\n";
const char* const kResults = "F52 has a factor: 74201307460556292097 [TF:66:67:vorn " VORN_VERSION
                             " tolvar_barrett89_F32_63gs]\n"
                             "found 1 factor for k*2^54+1 in k range: 4100 to 8191 (67-bit factors) [vorn " VORN_VERSION
                             " tolvar_barrett89_F32_63gs]\n";

// A checkpoint of the earlier format, one file per exponent.
std::string checkpoint_line(int last_class, int factors) {
  char body[100];
  std::snprintf(body, sizeof(body), "54 66 67 4100 8191 4620 " VORN_VERSION ": %d %d", last_class, factors);
  char line[120];
  std::snprintf(line, sizeof(line), "%s %08X", body, crc32_msb(body));
  return line;
}

// A checkpoint of the current format: no k of a class in progress; `listed` the factors' tokens.
std::string current_line(int last_class, int factors, const std::string& listed) {
  const int n = listed.empty() ? 0 : 1 + (int)std::count(listed.begin(), listed.end(), ' ');
  const std::string body = "54 66 67 4100 8191 4620 " VORN_VERSION "w: " + std::to_string(last_class) + " " +
                           std::to_string(factors) + " 0 " + std::to_string(n) + (listed.empty() ? "" : " " + listed);
  char crc[16];
  std::snprintf(crc, sizeof(crc), " %08X", crc32_msb(body));
  return body + crc;
}

struct Resume : ::testing::Test {
  std::string dir = make_scratch_dir();
  Resume() {
    write_file(dir + "/worktodo.txt", kLine);
    write_file(dir + "/vorn.ini", kIni);
  }
  ~Resume() override { remove_tree(dir); }
  std::string ckp() { return dir + "/F54_66_67_4100_8191.ckp"; }
  std::string legacy_ckp() { return dir + "/F54.ckp"; }
};

// The tests build their expected checksums with crc32_msb, so a fixed value pins that function
// independently of the binary.
TEST(CheckpointCrc, KnownValue) { EXPECT_EQ(crc32_msb("abc"), 0x2C17398Cu); }

TEST_F(Resume, SigintFinishesTheClassAndResumes) {
  // The header comes with the first progress line; the stop lands a few classes in.
  run_result first = run_binary(dir, {}, {{"    class |", SIGINT}});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("received signal \"SIGINT\"\n"), std::string::npos) << first.out;
  ASSERT_TRUE(file_exists(ckp())) << first.out;
  std::string text = read_file(ckp());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex("54 66 67 4100 8191 4620 0\\.28w: ([0-9]+) ([0-9]+) 0 [01] ?(74201307460556292097/52)? [0-9A-F]{8}")))
      << text;
  EXPECT_EQ(text, current_line(std::stoi(m[1]), std::stoi(m[2]), m[3]));
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), kLine);

  run_result second = run_binary(dir, {});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("\nfound a valid checkpoint file!\n  last finished class was: " + std::string(m[1]) + "\n"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("tf(): time spent since restart:   "), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("      estimated total time spent: "), std::string::npos) << second.out;
  EXPECT_EQ(read_file(dir + "/results.txt"), kResults);
  EXPECT_FALSE(file_exists(ckp()));
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), "");
}

// A stop that lands after a class's checkpoint test and before the next class starts: the
// checkpoint names the class that ran, and the resumed run searches the next one, which
// holds the stage's factor.
TEST_F(Resume, StopBetweenClassesSavesTheLastClassRun) {
  write_file(dir + "/vorn.ini", std::string(kIni) + "GPUProgressFormat=probe %C|\n");
  uint64_t k_lo = 0, k_hi = 0;
  stage_k_range(stage_t{1, 54, 66, 67, 4100, 8191}, &k_lo, &k_hi);
  const int factor_class = (int)((4119 - k_lo) % 4620);  // F52's factor: k = 4119
  int before = factor_class - 1;
  while (before >= 0 && !class_needed(1, 54, k_lo, before)) before--;
  ASSERT_GE(before, 0);
  run_result first = run_in_child(dir, [&] {
    stop_after = before;
    std::vector<std::string> args{"vorn"};
    char* argv[] = {args[0].data(), nullptr};
    const int status = vorn_main(1, argv);
    std::printf("checkpoint at the stop: %d\n", checkpoint_at_stop);
    return status;
  });
  EXPECT_EQ(first.status, 0) << first.out;
  // the stop came after the class's checkpoint test, which wrote nothing, and before the
  // next class printed its progress line
  EXPECT_NE(first.out.find("checkpoint at the stop: 0\n"), std::string::npos) << first.out;
  char progress[32];
  std::snprintf(progress, sizeof progress, "probe %4d|", before);
  EXPECT_NE(first.out.find(progress), std::string::npos) << first.out;
  std::snprintf(progress, sizeof progress, "probe %4d|", factor_class);
  EXPECT_EQ(first.out.find(progress), std::string::npos) << first.out;
  EXPECT_EQ(read_file(ckp()), current_line(before, 0, "")) << first.out;
  EXPECT_FALSE(file_exists(dir + "/results.txt"));

  run_result second = run_entry(dir, {});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("last finished class was: " + std::to_string(before) + "\n"), std::string::npos)
      << second.out;
  EXPECT_EQ(read_file(dir + "/results.txt"), kResults) << second.out;
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), "");
}

// A factor found before a SIGTERM is carried by the checkpoint to the stage's
// line in results.jsonl, which the run after the restart writes.
TEST_F(Resume, FactorBeforeSigtermIsListedAfterTheRestart) {
  const run_result first = run_binary(dir, {}, {{"F52 has a factor: ", SIGTERM}});
  EXPECT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(file_exists(ckp())) << first.out;
  EXPECT_NE(read_file(ckp()).find(" 1 74201307460556292097/52 "), std::string::npos) << read_file(ckp());
  const run_result second = run_binary(dir, {});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out.find("has a factor"), std::string::npos) << second.out;
  const run_result json = read_results_jsonl(dir + "/results.jsonl");
  EXPECT_EQ(json.status, 0) << json.out;
  EXPECT_NE(json.out.find("factors: 1\n  F52 has a factor: 74201307460556292097 [TF:66:67]\n"), std::string::npos)
      << json.out;
}

TEST_F(Resume, SecondSignalExitsNow) {
  // Classes of this stage take long enough for the second signal to land
  // inside the class that the first one let finish.
  write_file(dir + "/worktodo.txt", "MMFactor=31,64,65\n");
  // The two signals differ on purpose of the check: a SIGINT after a SIGTERM counts as the second
  // one. The exit status is then 1, not the 0 of a stop after a finished class.
  run_result r = run_binary(dir, {}, {{"    class |", SIGTERM}, {"press ^C again to exit immediately\n", SIGINT}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("received signal \"SIGTERM\"\nvorn will exit once the current class is finished.\n"
                       "press ^C again to exit immediately\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("vorn will exit NOW!\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), "MMFactor=31,64,65\n");
}

struct planted_case {
  const char* name;
  std::string content;  // planted checkpoint
  std::vector<std::string> args;
  bool accepted;
  bool legacy = true;     // planted as F54.ckp, the earlier format's file, else under the stage's own name
  bool set_aside = true;  // when refused: named in a warning and kept as .bad; else left where it is
};
// GoogleTest finds this overload by argument lookup and prints the name instead of the raw
// content.
void PrintTo(const planted_case& c, std::ostream* os) { *os << c.name; }

class Planted : public Resume, public ::testing::WithParamInterface<planted_case> {};

TEST_P(Planted, CheckpointIsUsedOnlyWhenValid) {
  const planted_case& c = GetParam();
  const std::string file = c.legacy ? legacy_ckp() : ckp();
  const std::string name = file.substr(file.rfind('/') + 1);
  write_file(file, c.content);
  run_result r = run_binary(dir, c.args);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("found a valid checkpoint file!") != std::string::npos, c.accepted) << r.out;
  if (!c.accepted) {
    // The stage starts over; a refused file is named once and kept aside, one
    // of another stage stays for that stage.
    EXPECT_EQ(read_file(dir + "/results.txt"), kResults);
    const std::string warning = "WARNING: ignoring the checkpoint file \"" + name + "\": ";
    const size_t at = r.out.find(warning);
    if (c.set_aside) {
      EXPECT_NE(at, std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("; kept as \"" + name + ".bad\"\n"), std::string::npos) << r.out;
      EXPECT_EQ(read_file(file + ".bad"), c.content);
    } else {
      EXPECT_EQ(at, std::string::npos) << r.out;
      EXPECT_EQ(read_file(file), c.content);
    }
  } else {
    EXPECT_FALSE(file_exists(file + ".bad"));
    // A factor the checkpoint lists is in the stage's line of results.jsonl.
    const run_result json = read_results_jsonl(dir + "/results.jsonl");
    EXPECT_NE(json.out.find(c.legacy ? "factors: 0"
                                     : "factors: 1\n  F52 has a factor: 74201307460556292097 [TF:66:67]"),
              std::string::npos)
        << json.out;
  }
  EXPECT_FALSE(file_exists(ckp()));
  if (c.set_aside || c.accepted) {
    EXPECT_FALSE(file_exists(legacy_ckp()));
  }
}

std::string edited_count() {
  std::string s = checkpoint_line(4000, 0);
  // The count is the eighth character of ": 4000 0", hence the offset 7.
  s[s.find(": 4000 0") + 7] = '3';  // factor count changed, checksum kept
  return s;
}

const std::string kFactorToken = "74201307460556292097/52";

std::string edited_current() {
  std::string s = current_line(4000, 1, kFactorToken);
  s[s.find(": 4000 1") + 5] = '1';  // last class 4001, checksum kept
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Planted,
    ::testing::Values(
        planted_case{"valid", checkpoint_line(4000, 0), {}, true}, planted_case{"edited", edited_count(), {}, false},
        planted_case{"edited_nocheck", edited_count(), {"-nocheck"}, true},
        planted_case{"trailing_newline", checkpoint_line(4000, 0) + "\n", {}, false},
        planted_case{
            "other_range", "54 65 66 4100 8191 4620 " VORN_VERSION ": 4000 0 00000000", {}, false, true, false},
        planted_case{"other_version", "54 66 67 4100 8191 4620 0.27: 4000 0 12345678", {}, false},
        planted_case{"class_out_of_range", checkpoint_line(4620, 0), {}, false},
        planted_case{"garbage", std::string("\x01\x02garbage", 9), {}, false},
        // A valid checksum over a count no stage can have: refused, so
        // the count cannot overflow and be reported as negative.
        planted_case{"forged_count", checkpoint_line(4000, 2147483647), {}, false},
        planted_case{"current", current_line(4000, 1, kFactorToken), {}, true, false},
        planted_case{"current_edited", edited_current(), {}, false, false}),
    [](const ::testing::TestParamInfo<planted_case>& info) { return std::string(info.param.name); });

// A checkpoint that already holds every class: the stage ends at once with the
// restored count and reports the time spent without an estimate.
TEST_F(Resume, CheckpointWithEveryClassDone) {
  write_file(legacy_ckp(), checkpoint_line(4619, 1));
  run_result r = run_binary(dir, {});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("found 1 factor for k*2^54+1 in k range: 4100 to 8191 (67-bit factors) [vorn " VORN_VERSION),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tf(): time spent since restart:   "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("estimated total time spent"), std::string::npos) << r.out;
}

}  // namespace
