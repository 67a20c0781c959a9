// Checkpoint files: the exact bytes, the checksum, which files are accepted
// on reading, and that a write never leaves a damaged or temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/temp_dir.h"
#include "files/checkpoint.h"

namespace {

// MM127 from 147 to 148 bits: k from 2^19 to 2^20 - 1.
const std::string kMM127Text = "127 147 148 524288 1048575 4620 0.28: 17 0";
// The checksum covers kMM127Text alone, without the space that separates the two, and is written
// as eight upper case hex digits. No line feed follows it: kContentCases expects a file with one
// appended to be refused.
const std::string kMM127File = kMM127Text + " 94AFC744";

// With no final inversion the empty text gives 0. The last row ties the function to a real
// checkpoint line: its value is the 94AFC744 that kMM127File ends with.
TEST(CheckpointChecksum, KnownValues) {
  struct {
    std::string text;
    uint32_t crc;
  } const cases[] = {
      {"", 0},
      {"abc", 0x2C17398Cu},
      {"123456789", 0x89A1897Fu},  // the cksum check value 765E7680 before its final inversion
      {kMM127Text, 0x94AFC744u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkpoint_checksum(c.text.data(), (int)c.text.size()), c.crc) << c.text;
  }
}

// What one checkpoint_read gave. valid is its return value, 1 for an accepted file and 0 for a
// refused or missing one; the other two are its output arguments and mean something only when
// valid is 1.
struct read_t {
  int valid;
  int last_class;
  int factors;
};

// Reads M127.ckp for a stage one bit wide, from bit_min to bit_min + 1. A k limit of 0 means no
// limit, so the bit level's own first or last k applies.
read_t read_mm127(int bit_min, uint64_t k_min_limit, uint64_t k_max_limit, int nocheck) {
  // Zeroed first, so that both outputs have a defined value even if checkpoint_read leaves them
  // alone.
  read_t r{};
  r.valid = checkpoint_read(0, 127, bit_min, bit_min + 1, k_min_limit, k_max_limit, nocheck, &r.last_class, &r.factors);
  return r;
}

using Checkpoint = TempDirTest;

TEST_F(Checkpoint, WritesTheExactLineAndReadsItBack) {
  const std::string printed = captured_stdout([] { checkpoint_write(0, 127, 147, 148, 0, 0, 17, 0); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(read_file("M127.ckp"), kMM127File);
  EXPECT_FALSE(file_exists("M127.ckp.tmp"));
  const read_t r = read_mm127(147, 0, 0, 0);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.last_class, 17);
  EXPECT_EQ(r.factors, 0);
}

TEST_F(Checkpoint, KLimitsInTheRangeFields) {
  // A lower limit below the bit level's first k and an upper limit above its
  // last k do not change the range; limits inside it do.
  checkpoint_write(1, 160, 192, 193, 5, 0, 4619, 3);
  // The first k is 2^(192-160) = 4294967296 and the last is 2^(193-160) - 1 = 8589934591. The
  // lower limit 5 lies below that range and the upper limit 0 sets none. The prefix stops just
  // before the checksum.
  EXPECT_TRUE(read_file("F160.ckp").starts_with("160 192 193 4294967296 8589934591 4620 0.28: 4619 3 "));
  checkpoint_write(0, 61, 81, 82, 600000, 1000000, 99, 1);
  // This bit level runs from k = 524288 to 1048575, so 600000 and 1000000 both lie inside it and
  // replace both ends.
  EXPECT_TRUE(read_file("M61.ckp").starts_with("61 81 82 600000 1000000 4620 0.28: 99 1 "));
  int last = 0, factors = 0;
  EXPECT_EQ(checkpoint_read(0, 61, 81, 82, 600000, 1000000, 0, &last, &factors), 1);
  // With no lower limit the stage would start at 524288 instead of the stored 600000, so the file
  // describes another range.
  EXPECT_EQ(checkpoint_read(0, 61, 81, 82, 0, 1000000, 0, &last, &factors), 0);
  EXPECT_EQ(checkpoint_read(0, 61, 81, 82, 600000, 0, 0, &last, &factors), 0);
  EXPECT_EQ(checkpoint_read(1, 61, 81, 82, 600000, 1000000, 0, &last, &factors), 0);  // F61.ckp: none
}

struct content_case_t {
  const char* name;
  std::string content;
  int bit_min;
  uint64_t k_min_limit;
  // 1 skips the checksum comparison; the version, the format and the two counts are still checked.
  int nocheck;
  read_t expected;  // last_class and factors checked only when valid
  // The text expected between the file name and "; kept as" in the warning. Rows that expect an
  // accepted file leave it out, since nothing is printed for them.
  const char* reason = "";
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

// A file that is refused is named in one warning with the reason and kept as
// M127.ckp.bad; an accepted file stays and nothing is printed.
const content_case_t kContentCases[] = {
    {"as written", kMM127File, 147, 0, 0, {1, 17, 0}},
    {"another bit level", kMM127File, 148, 0, 0, {0, 0, 0}, kRange},
    {"a lower k limit that changes the first k", kMM127File, 147, 600000, 0, {0, 0, 0}, kRange},
    {"a lower k limit below the first k", kMM127File, 147, 1000, 0, {1, 17, 0}},
    {"an edited factor count", "127 147 148 524288 1048575 4620 0.28: 17 5 94AFC744", 147, 0, 0, {0, 0, 0}, kChecksum},
    {"an edited factor count, nocheck", "127 147 148 524288 1048575 4620 0.28: 17 5 94AFC744", 147, 0, 1, {1, 17, 5}},
    {"a line feed appended", kMM127File + "\n", 147, 0, 0, {0, 0, 0}, kChecksum},
    {"a line feed appended, nocheck", kMM127File + "\n", 147, 0, 1, {1, 17, 0}},
    {"checksum in lower case", kMM127Text + " 94afc744", 147, 0, 0, {0, 0, 0}, kChecksum},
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
    {"longer than a checkpoint", kMM127File + std::string(100, ' '), 147, 0, 1, {0, 0, 0}, kGarbage},
    {"empty file", "", 147, 0, 1, {0, 0, 0}, kGarbage},
};

TEST_F(Checkpoint, WhichFilesAreAccepted) {
  for (const content_case_t& c : kContentCases) {
    SCOPED_TRACE(c.name);
    // An older .bad file is planted before each row, so a refusal has to replace it and cannot
    // pass by finding the name free.
    write_file("M127.ckp.bad", "an older damaged file");
    write_file("M127.ckp", c.content);
    read_t r;
    const std::string printed = captured_stdout([&] { r = read_mm127(c.bit_min, c.k_min_limit, 0, c.nocheck); });
    EXPECT_EQ(r.valid, c.expected.valid);
    if (c.expected.valid) {
      EXPECT_EQ(r.last_class, c.expected.last_class);
      EXPECT_EQ(r.factors, c.expected.factors);
      EXPECT_EQ(printed, "");
      EXPECT_EQ(read_file("M127.ckp"), c.content);
    } else {
      // The whole output is compared, so a second warning for the same file would fail the row as
      // well.
      EXPECT_EQ(printed, std::string("WARNING: ignoring the checkpoint file \"M127.ckp\": ") + c.reason +
                             "; kept as \"M127.ckp.bad\"\n");
      EXPECT_FALSE(file_exists("M127.ckp"));
      // The refused file is moved, not copied or rewritten: its name is gone and its bytes are
      // found unchanged under the .bad name.
      EXPECT_EQ(read_file("M127.ckp.bad"), c.content);
    }
  }
}

// Classes run from 0 to 4619, one less than the 4620 in the file. The factor limit grows with the
// last class: 10001 is too many at class 0 but would be accepted at class 17, where the limit is
// 40000.
TEST_F(Checkpoint, ClassAndFactorLimits) {
  struct {
    int last_class, factors, valid;
  } const cases[] = {{0, 0, 1},
                     {4619, 12, 1},
                     {4620, 0, 0},
                     {-1, 0, 0},
                     {17, -1, 0},
                     // Each class counts at most 10000 factors: class 0 alone, then 4 classes to 17.
                     {0, 10000, 1},
                     {0, 10001, 0},
                     {17, 40000, 1},
                     {17, 40001, 0},
                     {4619, 2147483647, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.last_class << " factors " << c.factors);
    // Each row replaces the checkpoint of the row before, so an accepted file cannot linger and
    // answer for a refused one.
    checkpoint_write(0, 127, 147, 148, 0, 0, c.last_class, c.factors);
    for (int nocheck : {0, 1}) {
      const read_t r = read_mm127(147, 0, 0, nocheck);
      EXPECT_EQ(r.valid, c.valid);
      if (c.valid) {
        EXPECT_EQ(r.last_class, c.last_class);
      }
    }
  }
}

// A missing checkpoint is the normal state of a new stage: reading reports nothing to resume and
// deleting stays silent.
TEST_F(Checkpoint, NoFile) {
  const read_t r = read_mm127(147, 0, 0, 1);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(captured_stdout([] { checkpoint_delete(0, 127); }), "");
}

TEST_F(Checkpoint, Delete) {
  checkpoint_write(1, 40, 64, 65, 0, 0, 3, 0);
  ASSERT_TRUE(file_exists("F40.ckp"));
  EXPECT_EQ(captured_stdout([] { checkpoint_delete(1, 40); }), "");
  EXPECT_FALSE(file_exists("F40.ckp"));
  // A removal that fails for another reason than a missing file is reported.
  ASSERT_EQ(mkdir("M61.ckp", 0755), 0);
  // The file inside matters: the C library's remove() would delete an empty directory, and no
  // failure would be left to report.
  write_file("M61.ckp/inside", "x");
  EXPECT_EQ(captured_stdout([] { checkpoint_delete(0, 61); }),
            "WARNING: can't delete the checkpoint file \"M61.ckp\"\n");
}

TEST_F(Checkpoint, RewriteReplacesTheWholeFile) {
  // Were the file overwritten in place without being cut, some of the 200 bytes would remain
  // behind the new line.
  write_file("M127.ckp", std::string(200, 'z'));  // longer than any checkpoint
  checkpoint_write(0, 127, 147, 148, 0, 0, 17, 0);
  EXPECT_EQ(read_file("M127.ckp"), kMM127File);
  EXPECT_FALSE(file_exists("M127.ckp.tmp"));
}

TEST_F(Checkpoint, FailedWriteKeepsTheOldCheckpoint) {
  checkpoint_write(0, 127, 147, 148, 0, 0, 17, 0);
  // The temporary file cannot be created.
  ASSERT_EQ(mkdir("M127.ckp.tmp", 0755), 0);
  // Class 18 differs from the stored 17, so the comparison below would notice if any of the new
  // content had reached the file.
  EXPECT_EQ(captured_stdout([] { checkpoint_write(0, 127, 147, 148, 0, 0, 18, 0); }),
            "WARNING, could not write checkpoint file \"M127.ckp\"\n");
  EXPECT_EQ(read_file("M127.ckp"), kMM127File);
  ASSERT_EQ(rmdir("M127.ckp.tmp"), 0);

  // The checkpoint's name is taken by a directory: the rename fails.
  ASSERT_EQ(mkdir("M61.ckp", 0755), 0);
  write_file("M61.ckp/inside", "x");
  EXPECT_EQ(captured_stdout([] { checkpoint_write(0, 61, 81, 82, 0, 0, 18, 0); }),
            "WARNING, could not write checkpoint file \"M61.ckp\"\n");
  // The temporary file was written in full before the rename failed, so the failure path has to
  // remove it.
  EXPECT_FALSE(file_exists("M61.ckp.tmp"));
  EXPECT_EQ(read_file("M61.ckp/inside"), "x");
}

TEST_F(Checkpoint, ThirdFailedWriteInARowSaysWhatIsAtStake) {
  const std::string failed = "WARNING, could not write checkpoint file \"M127.ckp\"\n";
  const std::string at_stake =
      "WARNING: the checkpoint file \"M127.ckp\" could not be written three times in a row; if vorn stops now, all "
      "progress since the last checkpoint written is lost\n";
  auto write = [](int last_class) {
    return captured_stdout([&] { checkpoint_write(0, 127, 147, 148, 0, 0, last_class, 0); });
  };
  // The count of failures lives on between calls, and another test may have left it above zero. A
  // good write first brings it back to zero.
  EXPECT_EQ(write(16), "");
  ASSERT_EQ(mkdir("M127.ckp.tmp", 0755), 0);
  EXPECT_EQ(write(17), failed);
  EXPECT_EQ(write(18), failed);
  // The usual line comes first and the longer warning follows it, on the third failure exactly.
  EXPECT_EQ(write(19), failed + at_stake);
  EXPECT_EQ(write(20), failed);  // said once per run of failures
  ASSERT_EQ(rmdir("M127.ckp.tmp"), 0);
  EXPECT_EQ(write(21), "");
  ASSERT_EQ(mkdir("M127.ckp.tmp", 0755), 0);
  // Both calls return the same text, so it does not matter which one the compiler evaluates first.
  EXPECT_EQ(write(22) + write(23), failed + failed);  // counted afresh after a good write
  EXPECT_EQ(write(24), failed + at_stake);
  ASSERT_EQ(rmdir("M127.ckp.tmp"), 0);
}

TEST_F(Checkpoint, TemporaryLinkIsNotFollowed) {
  // A link planted under the temporary name must not let a write reach the file it names.
  write_file("results.txt", "a result\n");
  ASSERT_EQ(symlink("results.txt", "M127.ckp.tmp"), 0);
  std::string printed = captured_stdout([] { checkpoint_write(0, 127, 147, 148, 0, 0, 17, 0); });
  EXPECT_NE(printed.find("WARNING: removing the symbolic link \"M127.ckp.tmp\""), std::string::npos) << printed;
  EXPECT_EQ(read_file("results.txt"), "a result\n");
  EXPECT_EQ(read_file("M127.ckp"), kMM127File);
  struct stat st;
  // lstat looks at the link itself, where stat would follow it to results.txt. The name must be
  // gone: the link was removed and the new temporary file was renamed away.
  EXPECT_NE(lstat("M127.ckp.tmp", &st), 0);
}

}  // namespace
