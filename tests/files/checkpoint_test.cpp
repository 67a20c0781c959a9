// Checkpoint files: the exact bytes, the checksum, which files are accepted
// on reading (of the current format and of the earlier one), that stages of one
// exponent keep their own files, and that a write never leaves a damaged or
// temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/temp_dir.h"
#include "files/checkpoint.h"
#include "report/version.h"

namespace {

// The checkpoint lines below and their checksums (known answers, computed apart from the
// program) are of version 0.28: a new version needs them written and computed anew.
static_assert(std::string_view(VORN_VERSION) == "0.28", "the checkpoint lines below are of version 0.28");

// MM127 from 147 to 148 bits: k from 2^19 to 2^20 - 1. Checksums computed apart from the program.
const stage_t kMM127{0, 127, 147, 148, 0, 0};
const std::string kMM127Name = "M127_147_148.ckp";
const std::string kMM127Text = "127 147 148 524288 1048575 4620 0.28w: 17 0 0 0";
const std::string kMM127File = kMM127Text + " D407CEC4";
// The same state in the earlier format, whose one file M127.ckp served every stage.
const std::string kLegacyText = "127 147 148 524288 1048575 4620 0.28: 17 0";
const std::string kLegacyFile = kLegacyText + " 94AFC744";
// k*2^36+1 from 70 to 71 bits: class 853 done, 57 k of the next class, one factor of F28.
const stage_t kF36{1, 36, 70, 71, 0, 0};
const std::string kF36File =
    "36 70 71 17179869184 34359738367 4620 0.28w: 853 1 57 1 1766730974551267606529/28 86D84F7A";

TEST(CheckpointChecksum, KnownValues) {
  struct {
    std::string text;
    uint32_t crc;
  } const cases[] = {
      {"", 0},
      {"abc", 0x2C17398Cu},
      {"123456789", 0x89A1897Fu},  // the cksum check value 765E7680 before its final inversion
      {kLegacyText, 0x94AFC744u},
      {kMM127Text, 0xD407CEC4u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkpoint_checksum(c.text.data(), (int)c.text.size()), c.crc) << c.text;
  }
}

struct read_t {
  int valid;
  int last_class;
  int factors;
  uint64_t class_k_done = 0;
};

read_t read_stage(const stage_t& stage, int nocheck) {
  checkpoint_state_t s;
  read_t r{};
  r.valid = checkpoint_read(stage, nocheck, &s);
  r.last_class = s.last_class;
  r.factors = s.factors;
  r.class_k_done = s.class_k_done;
  return r;
}

read_t read_mm127(int bit_min, uint64_t k_min_limit, uint64_t k_max_limit, int nocheck) {
  return read_stage(stage_t{0, 127, bit_min, bit_min + 1, k_min_limit, k_max_limit}, nocheck);
}

checkpoint_state_t state_of(int last_class, int factors, uint64_t class_k_done = 0) {
  checkpoint_state_t s;
  s.last_class = last_class;
  s.factors = factors;
  s.class_k_done = class_k_done;
  return s;
}

// An earlier-format file with its checksum right.
std::string legacy_line(const std::string& text) {
  char crc[16];
  std::snprintf(crc, sizeof(crc), " %08X", checkpoint_checksum(text.data(), (int)text.size()));
  return text + crc;
}

using Checkpoint = TempDirTest;

TEST_F(Checkpoint, WritesTheExactLineAndReadsItBack) {
  std::string printed;
  printed = captured_stdout([] { EXPECT_TRUE(checkpoint_write(kMM127, state_of(17, 0))); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(read_file(kMM127Name), kMM127File);
  EXPECT_FALSE(file_exists(kMM127Name + ".tmp"));
  const read_t r = read_mm127(147, 0, 0, 0);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.last_class, 17);
  EXPECT_EQ(r.factors, 0);

  // A class stopped within, and the digits of the factors found.
  checkpoint_state_t f = state_of(853, 1, 57);
  f.listed.push_back({"1766730974551267606529", 28});
  EXPECT_TRUE(checkpoint_write(kF36, f));
  EXPECT_EQ(read_file("F36_70_71.ckp"), kF36File);
  checkpoint_state_t back;
  EXPECT_EQ(checkpoint_read(kF36, 0, &back), 1);
  EXPECT_EQ(back.last_class, 853);
  EXPECT_EQ(back.factors, 1);
  EXPECT_EQ(back.class_k_done, 57u);
  ASSERT_EQ(back.listed.size(), 1u);
  EXPECT_EQ(back.listed[0].digits, "1766730974551267606529");
  EXPECT_EQ(back.listed[0].fermat_m, 28);

  checkpoint_state_t m = state_of(99, 3);
  m.listed = {{"295257526626031", 0}, {"87054709261955177", 0}};  // a third counted but not shown
  const stage_t mm61{0, 61, 81, 82, 0, 0};
  EXPECT_TRUE(checkpoint_write(mm61, m));
  EXPECT_TRUE(read_file("M61_81_82.ckp")
                  .starts_with("61 81 82 524288 1048575 4620 0.28w: 99 3 0 2 "
                               "295257526626031 87054709261955177 "));
  EXPECT_EQ(checkpoint_read(mm61, 0, &back), 1);
  ASSERT_EQ(back.listed.size(), 2u);
  EXPECT_EQ(back.listed[1].digits, "87054709261955177");
}

TEST_F(Checkpoint, KLimitsInTheNameAndTheRangeFields) {
  // A lower limit below the bit level's first k and an upper limit above its
  // last k do not change the range; limits inside it do, and name the file.
  checkpoint_write({1, 160, 192, 193, 5, 0}, state_of(4619, 3));
  EXPECT_TRUE(read_file("F160_192_193.ckp").starts_with("160 192 193 4294967296 8589934591 4620 0.28w: 4619 3 "));
  checkpoint_write({0, 61, 81, 82, 600000, 1000000}, state_of(99, 1));
  EXPECT_TRUE(read_file("M61_81_82_600000_1000000.ckp").starts_with("61 81 82 600000 1000000 4620 0.28w: 99 1 "));
  EXPECT_EQ(checkpoint_file_name({0, 61, 81, 82, 1, 1u << 20}), "M61_81_82.ckp");
  checkpoint_state_t s;
  EXPECT_EQ(checkpoint_read({0, 61, 81, 82, 600000, 1000000}, 0, &s), 1);
  EXPECT_EQ(checkpoint_read({0, 61, 81, 82, 0, 1000000}, 0, &s), 0);
  EXPECT_EQ(checkpoint_read({0, 61, 81, 82, 600000, 0}, 0, &s), 0);
  EXPECT_EQ(checkpoint_read({1, 61, 81, 82, 600000, 1000000}, 0, &s), 0);  // another kind: none
}

TEST_F(Checkpoint, StagesOfOneExponentKeepTheirOwnFiles) {
  const stage_t lower{0, 61, 94, 95, 0, 0}, upper{0, 61, 95, 96, 0, 0};
  checkpoint_write(upper, state_of(264, 0));
  checkpoint_write(lower, state_of(12, 0));
  EXPECT_EQ(read_stage(upper, 0).last_class, 264);
  EXPECT_EQ(read_stage(lower, 0).last_class, 12);
  EXPECT_EQ(captured_stdout([&] { checkpoint_delete(lower); }), "");
  EXPECT_EQ(read_stage(lower, 0).valid, 0);
  EXPECT_EQ(read_stage(upper, 0).last_class, 264);
}

struct content_case_t {
  const char* name;
  std::string content;
  int bit_min;
  uint64_t k_min_limit;
  int nocheck;
  read_t expected;          // last_class and factors checked only when valid
  const char* reason = "";  // null: refused silently and kept where it is
};

// The range is compared after the k limits are applied, not as the limits were given: a lower
// limit of 1000 still gives the first k 524288 and is accepted, while 600000 is not.
const char* const kRange = "it belongs to another bit level or k range";
// The checksum must match as text, which is why the right value in lower case is refused too.
const char* const kChecksum = "its checksum does not match its content (damaged or edited)";
// These limits hold whatever the checksum says: the row with the forged count runs with nocheck 0
// and still expects this reason, not the checksum one.
const char* const kCounts = "its class or factor count is missing or impossible";
// An empty file and one with 100 extra spaces get this reason even with nocheck set, so the length
// is judged apart from the checksum.
const char* const kGarbage = "it is not a checkpoint file";

// Files of the earlier format, M127.ckp. A file that is refused is named in one
// warning with the reason and kept as M127.ckp.bad; an accepted file, or one of
// another stage, stays, and nothing is printed.
const content_case_t kLegacyCases[] = {
    {"as written", kLegacyFile, 147, 0, 0, {1, 17, 0}},
    {"another bit level", kLegacyFile, 148, 0, 0, {0, 0, 0}, nullptr},
    {"a lower k limit that changes the first k", kLegacyFile, 147, 600000, 0, {0, 0, 0}, nullptr},
    {"a lower k limit below the first k", kLegacyFile, 147, 1000, 0, {1, 17, 0}},
    {"an edited factor count", "127 147 148 524288 1048575 4620 0.28: 17 5 94AFC744", 147, 0, 0, {0, 0, 0}, kChecksum},
    {"an edited factor count, nocheck", "127 147 148 524288 1048575 4620 0.28: 17 5 94AFC744", 147, 0, 1, {1, 17, 5}},
    {"a line feed appended", kLegacyFile + "\n", 147, 0, 0, {0, 0, 0}, kChecksum},
    {"a line feed appended, nocheck", kLegacyFile + "\n", 147, 0, 1, {1, 17, 0}},
    {"checksum in lower case", kLegacyText + " 94afc744", 147, 0, 0, {0, 0, 0}, kChecksum},
    {"another version",
     "127 147 148 524288 1048575 4620 0.27: 17 0 00000000",
     147,
     0,
     1,
     {0, 0, 0},
     "it was written by version 0.27"},
    {"class count missing",
     "127 147 148 524288 1048575 0.28: 17 0",
     147,
     0,
     1,
     {0, 0, 0},
     "it is not a checkpoint file of this program"},
    {"no values after the prefix", "127 147 148 524288 1048575 4620 0.28:", 147, 0, 1, {0, 0, 0}, kCounts},
    {"class out of range", "127 147 148 524288 1048575 4620 0.28: 99999999999 0", 147, 0, 1, {0, 0, 0}, kCounts},
    {"a forged factor count",
     "127 147 148 524288 1048575 4620 0.28: 17 2147483647 94064AB5",
     147,
     0,
     0,
     {0, 0, 0},
     kCounts},
    {"garbage", std::string("\x01\x02garbage", 9), 147, 0, 0, {0, 0, 0}, kGarbage},
    {"longer than a checkpoint", kLegacyFile + std::string(100, ' '), 147, 0, 1, {0, 0, 0}, kGarbage},
    {"empty file", "", 147, 0, 1, {0, 0, 0}, kGarbage},
};

// Files of the current format under the stage's own name, M127_147_148.ckp.
const content_case_t kCurrentCases[] = {
    {"as written", kMM127File, 147, 0, 0, {1, 17, 0}},
    {"a line feed appended", kMM127File + "\n", 147, 0, 0, {0, 0, 0}, kChecksum},
    {"a line feed appended, nocheck", kMM127File + "\n", 147, 0, 1, {1, 17, 0}},
    {"an edited count", "127 147 148 524288 1048575 4620 0.28w: 17 3 0 0 D407CEC4", 147, 0, 0, {0, 0, 0}, kChecksum},
    {"an edited count, nocheck", "127 147 148 524288 1048575 4620 0.28w: 17 3 0 0 D407CEC4", 147, 0, 1, {1, 17, 3}},
    {"another stage's line under this name",
     "127 146 147 262144 524287 4620 0.28w: 17 0 0 0 00000000",
     147,
     0,
     1,
     {0, 0, 0},
     kRange},
    {"an earlier-format line under this name", kLegacyFile, 147, 0, 1, {0, 0, 0}, "it was written by version 0.28"},
    {"more factors listed than counted",
     "127 147 148 524288 1048575 4620 0.28w: 17 0 0 1 3 00000000",
     147,
     0,
     1,
     {0, 0, 0},
     kCounts},
    {"fewer factors than the list says",
     "127 147 148 524288 1048575 4620 0.28w: 17 2 0 2 3 00000000",
     147,
     0,
     1,
     {0, 0, 0},
     kCounts},
    {"a factor that is not a number",
     "127 147 148 524288 1048575 4620 0.28w: 17 1 0 1 12x4 00000000",
     147,
     0,
     1,
     {0, 0, 0},
     kCounts},
    {"a Fermat index on a factor of MM127",
     "127 147 148 524288 1048575 4620 0.28w: 17 1 0 1 1234/5 00000000",
     147,
     0,
     1,
     {0, 0, 0},
     kCounts},
    {"two spaces", "127 147 148 524288 1048575 4620 0.28w: 17  0 0 0 00000000", 147, 0, 1, {0, 0, 0}, kCounts},
    {"garbage", std::string("\x01\x02garbage", 9), 147, 0, 0, {0, 0, 0}, kGarbage},
    {"longer than any checkpoint", std::string((1 << 20) + 1, '1'), 147, 0, 1, {0, 0, 0}, kGarbage},
};

void check_contents(const std::string& name, const content_case_t* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const content_case_t& c = cases[i];
    SCOPED_TRACE(c.name);
    write_file(name + ".bad", "an older damaged file");
    write_file(name, c.content);
    read_t r;
    const std::string printed = captured_stdout([&] { r = read_mm127(c.bit_min, c.k_min_limit, 0, c.nocheck); });
    EXPECT_EQ(r.valid, c.expected.valid);
    if (c.expected.valid || c.reason == nullptr) {
      if (c.expected.valid) {
        EXPECT_EQ(r.last_class, c.expected.last_class);
        EXPECT_EQ(r.factors, c.expected.factors);
      }
      EXPECT_EQ(printed, "");
      EXPECT_EQ(read_file(name), c.content);
      EXPECT_EQ(read_file(name + ".bad"), "an older damaged file");
    } else {
      EXPECT_EQ(printed, "WARNING: ignoring the checkpoint file \"" + name + "\": " + c.reason + "; kept as \"" + name +
                             ".bad\"\n");
      EXPECT_FALSE(file_exists(name));
      EXPECT_EQ(read_file(name + ".bad"), c.content);
    }
    std::remove(name.c_str());
  }
}

TEST_F(Checkpoint, WhichFilesAreAccepted) {
  check_contents("M127.ckp", kLegacyCases, std::size(kLegacyCases));
  check_contents(kMM127Name, kCurrentCases, std::size(kCurrentCases));
}

TEST_F(Checkpoint, TheStageOwnFileBeforeAnEarlierFormatOne) {
  write_file("M127.ckp", kLegacyFile);
  EXPECT_EQ(read_mm127(147, 0, 0, 0).last_class, 17);
  checkpoint_write(kMM127, state_of(30, 0));
  EXPECT_EQ(read_mm127(147, 0, 0, 0).last_class, 30);
  // A damaged own file is set aside and the earlier one still counts.
  write_file(kMM127Name, "damaged");
  const std::string printed = captured_stdout([] { EXPECT_EQ(read_mm127(147, 0, 0, 0).last_class, 17); });
  EXPECT_NE(printed.find("kept as \"" + kMM127Name + ".bad\""), std::string::npos) << printed;
  // Deleting the stage's checkpoint takes the earlier file of this stage too,
  // but not one of another stage.
  checkpoint_delete(kMM127);
  EXPECT_FALSE(file_exists("M127.ckp"));
  write_file("M127.ckp", kLegacyFile);
  checkpoint_delete({0, 127, 148, 149, 0, 0});
  EXPECT_EQ(read_file("M127.ckp"), kLegacyFile);
}

TEST_F(Checkpoint, ClassAndFactorLimits) {
  // Class 0 of MM127 147-148 holds 114 k; 113 of them can be done before it ends.
  struct {
    int last_class, factors;
    uint64_t class_k_done;
    int valid, legacy_valid;
  } const cases[] = {{0, 0, 0, 1, 1},
                     {4619, 12, 0, 1, 1},
                     {4620, 0, 0, 0, 0},
                     {-2, 0, 0, 0, 0},
                     {-1, 0, 0, 1, 0},  // nothing finished: the current format only
                     {-1, 0, 113, 1, 0},
                     {-1, 0, 114, 0, 0},
                     {4619, 0, 1, 0, 0},  // no class after the last
                     {17, -1, 0, 0, 0},
                     // Each class counts at most 10000 factors: class 0 alone, then 4 classes to 17.
                     {0, 10000, 0, 1, 1},
                     {0, 10001, 0, 0, 0},
                     {-1, 10000, 1, 1, 0},  // the class in progress counts
                     {-1, 10001, 1, 0, 0},
                     {17, 40000, 0, 1, 1},
                     {17, 40001, 0, 0, 0},
                     {4619, 2147483647, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.last_class << " factors " << c.factors << " k done "
                                    << c.class_k_done);
    checkpoint_write(kMM127, state_of(c.last_class, c.factors, c.class_k_done));
    for (int nocheck : {0, 1}) {
      const read_t r = read_mm127(147, 0, 0, nocheck);
      EXPECT_EQ(r.valid, c.valid);
      if (c.valid) {
        EXPECT_EQ(r.last_class, c.last_class);
        EXPECT_EQ(r.class_k_done, c.class_k_done);
      }
    }
    std::remove(kMM127Name.c_str());
    if (c.class_k_done == 0) {
      write_file("M127.ckp", legacy_line("127 147 148 524288 1048575 4620 0.28: " + std::to_string(c.last_class) + " " +
                                         std::to_string(c.factors)));
      EXPECT_EQ(read_mm127(147, 0, 0, 0).valid, c.legacy_valid) << "earlier format";
      std::remove("M127.ckp");
      std::remove("M127.ckp.bad");
    }
    std::remove((kMM127Name + ".bad").c_str());
  }
}

TEST_F(Checkpoint, NoFile) {
  const read_t r = read_mm127(147, 0, 0, 1);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(captured_stdout([] { checkpoint_delete(kMM127); }), "");
}

TEST_F(Checkpoint, Delete) {
  const stage_t f40{1, 40, 64, 65, 0, 0};
  checkpoint_write(f40, state_of(3, 0));
  ASSERT_TRUE(file_exists("F40_64_65.ckp"));
  EXPECT_EQ(captured_stdout([&] { checkpoint_delete(f40); }), "");
  EXPECT_FALSE(file_exists("F40_64_65.ckp"));
  // A removal that fails for another reason than a missing file is reported.
  ASSERT_EQ(mkdir("M61_81_82.ckp", 0755), 0);
  write_file("M61_81_82.ckp/inside", "x");
  EXPECT_EQ(captured_stdout([] {
              checkpoint_delete({0, 61, 81, 82, 0, 0});
            }),
            "WARNING: can't delete the checkpoint file \"M61_81_82.ckp\"\n");
}

TEST_F(Checkpoint, RewriteReplacesTheWholeFile) {
  write_file(kMM127Name, std::string(200, 'z'));  // longer than this checkpoint
  checkpoint_write(kMM127, state_of(17, 0));
  EXPECT_EQ(read_file(kMM127Name), kMM127File);
  EXPECT_FALSE(file_exists(kMM127Name + ".tmp"));
}

TEST_F(Checkpoint, FailedWriteKeepsTheOldCheckpoint) {
  checkpoint_write(kMM127, state_of(17, 0));
  // The temporary file cannot be created.
  ASSERT_EQ(mkdir((kMM127Name + ".tmp").c_str(), 0755), 0);
  EXPECT_EQ(captured_stdout([] { EXPECT_FALSE(checkpoint_write(kMM127, state_of(18, 0))); }),
            "WARNING, could not write checkpoint file \"" + kMM127Name + "\"\n");
  EXPECT_EQ(read_file(kMM127Name), kMM127File);
  ASSERT_EQ(rmdir((kMM127Name + ".tmp").c_str()), 0);

  // The checkpoint's name is taken by a directory: the rename fails.
  ASSERT_EQ(mkdir("M61_81_82.ckp", 0755), 0);
  write_file("M61_81_82.ckp/inside", "x");
  EXPECT_EQ(captured_stdout([] {
              checkpoint_write({0, 61, 81, 82, 0, 0}, state_of(18, 0));
            }),
            "WARNING, could not write checkpoint file \"M61_81_82.ckp\"\n");
  EXPECT_FALSE(file_exists("M61_81_82.ckp.tmp"));
  EXPECT_EQ(read_file("M61_81_82.ckp/inside"), "x");
}

TEST_F(Checkpoint, ThirdFailedWriteInARowSaysWhatIsAtStake) {
  const std::string failed = "WARNING, could not write checkpoint file \"" + kMM127Name + "\"\n";
  const std::string at_stake = "WARNING: the checkpoint file \"" + kMM127Name +
                               "\" could not be written three times in a row; if vorn stops now, all "
                               "progress since the last checkpoint written is lost\n";
  auto write = [](int last_class) {
    return captured_stdout([&] { checkpoint_write(kMM127, state_of(last_class, 0)); });
  };
  const std::string tmp = kMM127Name + ".tmp";
  EXPECT_EQ(write(16), "");
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  EXPECT_EQ(write(17), failed);
  EXPECT_EQ(write(18), failed);
  EXPECT_EQ(write(19), failed + at_stake);
  EXPECT_EQ(write(20), failed);  // said once per run of failures
  ASSERT_EQ(rmdir(tmp.c_str()), 0);
  EXPECT_EQ(write(21), "");
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  EXPECT_EQ(write(22) + write(23), failed + failed);  // counted afresh after a good write
  EXPECT_EQ(write(24), failed + at_stake);
  ASSERT_EQ(rmdir(tmp.c_str()), 0);
}

TEST_F(Checkpoint, TemporaryLinkIsNotFollowed) {
  // A link planted under the temporary name must not let a write reach the file it names.
  const std::string tmp = kMM127Name + ".tmp";
  write_file("results.txt", "a result\n");
  ASSERT_EQ(symlink("results.txt", tmp.c_str()), 0);
  std::string printed = captured_stdout([] { checkpoint_write(kMM127, state_of(17, 0)); });
  EXPECT_NE(printed.find("WARNING: removing the symbolic link \"" + tmp + "\""), std::string::npos) << printed;
  EXPECT_EQ(read_file("results.txt"), "a result\n");
  EXPECT_EQ(read_file(kMM127Name), kMM127File);
  struct stat st;
  EXPECT_NE(lstat(tmp.c_str(), &st), 0);
}

}  // namespace
