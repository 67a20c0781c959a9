// Rewriting the work file after a stage: which lines go with a finished
// line, how a partly done line is rewritten, and what happens to the files on
// every failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/temp_dir.h"
#include "files/worktodo.h"

namespace {

// Runs clear_assignment() on real files and checks three things after each call: its result code,
// the exact text of the work file, and whether the temporary file is still there. One table covers
// how lines are matched, removed and rewritten. The tests after it cover what can go wrong or get
// lost around the file itself: a missing or irregular work file, a blocked temporary name, links,
// permissions and other file systems. The last test checks the error text for the result codes
// without touching a file.
constexpr const char* kTemp = "__worktodo__.tmp";

struct rewrite_case_t {
  const char* name;
  std::string before;
  int fermat;
  unsigned exponent;
  // With the kind, the exponent and bit_max, this must equal what the line parses to, or the line
  // is passed over.
  int bit_min;
  int bit_max;
  uint64_t k_min;
  // Zero means the line gives its upper bound as a bit level. The two forms don't match each
  // other: 5000000000 and 95 are the same level for exponent 61, since 61 + 1 + log2(5000000000)
  // is about 94.2 and rounds up to 95, yet two rows expect only the line in the given form to go.
  uint64_t k_max;
  // Zero means the assignment is finished and its line is removed; another value becomes the lower
  // bound of the line that stays.
  int bit_min_new;
  std::string after;
  // In this table 0 is success and 5 means that no line matched, in which case `after` equals
  // `before`.
  int result;
};

// Those are 17 characters and 120 blanks, 137 in all, more than the reader takes. The start alone
// would read as a good assignment, so a match on a cut-off line would show up here.
const std::string kLongAssignment = "MMFactor=31,56,57" + std::string(120, ' ') + "\n";
// The tab and the words after it lie beyond the reader's limit. They must come back on the same
// line, so a copy made from the shortened text would fail.
const std::string kLongWithTab = std::string(120, 'x') + "\tnext part\n";

// Comments directly above a finished line go with it, and so do blank lines that follow a
// well-formed line. A header that ends in a blank line, comments at the very top and comments
// above a refused line stay. After a partial rewrite the lower bound is a bit level even if it was
// a k, so the line then parses with k_min 0. That is why the row with 61,82,2000000 still has to
// match a stage whose k_min is 1000000.
const rewrite_case_t kRewriteCases[] = {
    {"comments before the finished line go with it", "MMFactor=31,56,57\n// Q\nMMFactor=61,81,82\n// D\n", 0, 61, 81,
     82, 0, 0, 0, "MMFactor=31,56,57\n// D\n", 0},
    {"a header block up to the first blank line stays", "// H\n\n// Q\nMMFactor=61,81,82\nMMFactor=89,110,111\n// E\n",
     0, 61, 81, 82, 0, 0, 0, "// H\n\nMMFactor=89,110,111\n// E\n", 0},
    {"blank lines after a well-formed line go too", "MMFactor=31,56,57\n\n// Q\nMMFactor=61,81,82\n", 0, 61, 81, 82, 0,
     0, 0, "MMFactor=31,56,57\n", 0},
    // A line vorn cannot use is kept word for word, and the comments above it with it.
    {"a refused line stays, with the comments above it", "MMFactor=31,56,57\n\n// Q\nbad line\nMMFactor=61,81,82\n", 0,
     61, 81, 82, 0, 0, 0, "MMFactor=31,56,57\n\n// Q\nbad line\n", 0},
    {"refused lines of every kind stay",
     "MMFactor=62,86,87\nMMFactor=127,300,301\nFactor=M1277,1,2\nMMFactor=61,85.5,86\n" + kLongAssignment +
         "// F\nMMFactor=61,87,88\n// after\n",
     0, 61, 87, 88, 0, 0, 0,
     "MMFactor=62,86,87\nMMFactor=127,300,301\nFactor=M1277,1,2\nMMFactor=61,85.5,86\n" + kLongAssignment +
         "// after\n",
     0},
    {"a refused line at the top stays", "MMFactor=127,300,301\nMMFactor=61,87,88\n", 0, 61, 87, 88, 0, 0, 0,
     "MMFactor=127,300,301\n", 0},
    {"a comment at the very top stays", "// Q\nMMFactor=61,81,82\n// after\n", 0, 61, 81, 82, 0, 0, 0,
     "// Q\n// after\n", 0},
    {"partial: key and tail kept", "MMFactor=abc,61,81,84 // note\n", 0, 61, 81, 84, 0, 0, 82,
     "MMFactor=abc,61,82,84 // note\n", 0},
    {"partial: prefix and spacing normalised", "  mmfactor= 61 , 81 , 84\r\n", 0, 61, 81, 84, 0, 0, 83,
     "MMFactor=61,83,84\r\n", 0},
    {"partial: last line without a line feed", "// x\nFermatFactor=k,100,130,140", 1, 100, 130, 140, 0, 0, 131,
     "// x\nFermatFactor=k,100,131,140", 0},
    {"finished: only the first of two identical lines", "MMFactor=61,81,82\nMMFactor=61,81,82\n", 0, 61, 81, 82, 0, 0,
     0, "MMFactor=61,81,82\n", 0},
    {"partial: only the first of two identical lines", "MMFactor=61,81,84\nMMFactor=61,81,84\n", 0, 61, 81, 84, 0, 0,
     82, "MMFactor=61,82,84\nMMFactor=61,81,84\n", 0},
    {"partial: an upper k bound is repeated", "MMFactor=61,81,5000000000\n", 0, 61, 81, 95, 0, 5000000000ull, 82,
     "MMFactor=61,82,5000000000\n", 0},
    {"partial: a lower k bound becomes the next bit level", "MMFactor=61,1000000,2000000 // k\n", 0, 61, 81, 83,
     1000000, 2000000, 82, "MMFactor=61,82,2000000 // k\n", 0},
    {"finished after a k bound was rewritten: only the line goes", "// c\nMMFactor=61,82,2000000\n// d\n", 0, 61, 82,
     83, 1000000, 2000000, 0, "// c\n// d\n", 0},
    {"the k upper bound must match", "MMFactor=61,81,5000000000\nMMFactor=61,81,95\n", 0, 61, 81, 95, 0, 0, 0,
     "MMFactor=61,81,95\n", 0},
    {"the k upper bound must match (given)", "MMFactor=61,81,95\nMMFactor=61,81,5000000000\n", 0, 61, 81, 95, 0,
     5000000000ull, 0, "MMFactor=61,81,95\n", 0},
    {"kind must match", "MMFactor=100,130,140\nFermatFactor=100,130,140\n", 1, 100, 130, 140, 0, 0, 0,
     "MMFactor=100,130,140\n", 0},
    {"an over-long line is carried over whole", kLongAssignment + "MMFactor=61,81,84\n" + kLongWithTab, 0, 61, 81, 84,
     0, 0, 82, kLongAssignment + "MMFactor=61,82,84\n" + kLongWithTab, 0},
    {"an over-long line after the finished line stays", "MMFactor=61,81,82\n" + kLongWithTab + "// z\n", 0, 61, 81, 82,
     0, 0, 0, kLongWithTab + "// z\n", 0},
    {"not found", "MMFactor=61,81,82\n// c\n", 0, 89, 110, 111, 0, 0, 0, "MMFactor=61,81,82\n// c\n", 5},
    {"an over-long copy of the line is not a match", kLongAssignment, 0, 31, 56, 57, 0, 0, 0, kLongAssignment, 5},
};

class ClearAssignment : public TempDirTest {};

TEST_F(ClearAssignment, Table) {
  for (const rewrite_case_t& c : kRewriteCases) {
    SCOPED_TRACE(c.name);
    // The last two rows both end in 5 and expect a temporary file. Without this removal, the one
    // left by the first of them would satisfy the check for the second.
    std::remove(kTemp);
    write_file("worktodo.txt", c.before);
    EXPECT_EQ(clear_assignment("worktodo.txt", {c.fermat, c.exponent, c.bit_min, c.bit_max, c.k_min, c.k_max},
                               c.bit_min_new),
              c.result);
    EXPECT_EQ(read_file("worktodo.txt"), c.after);
    // Only a failed search leaves the temporary file behind.
    EXPECT_EQ(file_exists(kTemp), c.result == 5);
  }
}

// A failed open must not create either file as a side effect.
TEST_F(ClearAssignment, MissingWorkFile) {
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 61, 81, 82, 0, 0}, 0), 3);
  EXPECT_FALSE(file_exists("worktodo.txt"));
  EXPECT_FALSE(file_exists(kTemp));
}

TEST_F(ClearAssignment, TemporaryFileCannotBeCreated) {
  write_file("worktodo.txt", "MMFactor=61,81,82\n");
  // A directory under the temporary name can't be opened for writing, whoever runs the test, which
  // forces the failure without relying on permissions.
  ASSERT_EQ(mkdir(kTemp, 0755), 0);
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 61, 81, 82, 0, 0}, 0), 4);
  EXPECT_EQ(read_file("worktodo.txt"), "MMFactor=61,81,82\n");
}

// The temporary file goes beside the work file, so here both are the same path. Opening it for
// writing would empty the only copy of the work before it was read, hence the refusal with 4.
TEST_F(ClearAssignment, WorkFileNamedLikeTheTemporaryFileIsNotEmptied) {
  write_file(kTemp, "MMFactor=61,81,82\n");
  EXPECT_EQ(clear_assignment(kTemp, {0, 61, 81, 82, 0, 0}, 0), 4);
  EXPECT_EQ(read_file(kTemp), "MMFactor=61,81,82\n");
}

TEST_F(ClearAssignment, WorkFileOnAnotherFileSystem) {
  // The temporary file goes beside the work file, so the rename never has to
  // cross file systems.
  char pattern[] = "/dev/shm/vorn_files_XXXXXX";
  // mkdtemp() writes the name it chose into `pattern`, which therefore has to be a writable array.
  if (mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string other = std::string(pattern) + "/worktodo.txt";
  write_file(other, "MMFactor=61,81,82\nMMFactor=89,110,111\n");
  EXPECT_EQ(clear_assignment(other.c_str(), {0, 61, 81, 82, 0, 0}, 0), 0);
  EXPECT_EQ(read_file(other), "MMFactor=89,110,111\n");
  // Neither the current directory nor the directory of the work file may keep a temporary file.
  EXPECT_FALSE(file_exists(kTemp));
  EXPECT_FALSE(file_exists(std::string(pattern) + "/" + kTemp));
  // rmdir() only removes an empty directory, so the work file has to go first.
  std::remove(other.c_str());
  rmdir(pattern);
}

TEST_F(ClearAssignment, LinkedWorkFileStaysALink) {
  // The file the link leads to is rewritten, in its own directory, with its permissions.
  ASSERT_EQ(mkdir("real", 0755), 0);
  write_file("real/work.txt", "MMFactor=61,81,83\n// kept\n");
  // The mode gives others a right that the group lacks, which a newly created file would hardly
  // get by itself, so finding it again shows that it was carried over.
  ASSERT_EQ(chmod("real/work.txt", 0604), 0);
  ASSERT_EQ(symlink("real/work.txt", "worktodo.txt"), 0);
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 61, 81, 83, 0, 0}, 82), 0);
  struct stat st;
  // lstat() looks at the link itself. A rename onto the name worktodo.txt would have put a regular
  // file in its place.
  ASSERT_EQ(lstat("worktodo.txt", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file("real/work.txt"), "MMFactor=61,82,83\n// kept\n");
  ASSERT_EQ(stat("real/work.txt", &st), 0);
  // The mask drops the file type bits and leaves the permissions with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_FALSE(file_exists(kTemp));
  EXPECT_FALSE(file_exists(std::string("real/") + kTemp));
}

TEST_F(ClearAssignment, PermissionsAreKept) {
  write_file("worktodo.txt", "MMFactor=61,81,82\n// c\n");
  ASSERT_EQ(chmod("worktodo.txt", 0640), 0);
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 61, 81, 82, 0, 0}, 0), 0);
  struct stat st;
  ASSERT_EQ(stat("worktodo.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ClearAssignment, PlantedTemporaryFiles) {
  // A link under the temporary name is removed, never followed; a stale
  // regular file from a crash is replaced.
  write_file("results.txt", "a result\n");
  // Opening the temporary name for writing through this link would empty results.txt, which is why
  // its content is checked after the call.
  ASSERT_EQ(symlink("results.txt", kTemp), 0);
  write_file("worktodo.txt", "MMFactor=61,81,82\n// c\n");
  const std::string printed = captured_stdout([] {
    EXPECT_EQ(clear_assignment("worktodo.txt", {0, 61, 81, 82, 0, 0}, 0), 0);
  });
  EXPECT_NE(printed.find("WARNING: removing the symbolic link"), std::string::npos) << printed;
  EXPECT_EQ(read_file("results.txt"), "a result\n");
  EXPECT_EQ(read_file("worktodo.txt"), "// c\n");

  // If the old content were kept or appended to, it would turn up in the work file after the
  // rename.
  write_file(kTemp, "left over from a crash\n");
  write_file("worktodo.txt", "MMFactor=61,81,82\n// c\n");
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 61, 81, 82, 0, 0}, 0), 0);
  EXPECT_EQ(read_file("worktodo.txt"), "// c\n");
  EXPECT_FALSE(file_exists(kTemp));
}

TEST_F(ClearAssignment, WorkFileThatIsNotARegularFile) {
  // Refused at once: a FIFO would block the open, a device never ends.
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
  // "zero" is a link to a device, so the file type has to be judged on the target and not on the
  // link. All three give 3, the same code as a missing work file.
  for (const char* name : {"fifo", "dir", "zero"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(clear_assignment(name, {0, 61, 81, 82, 0, 0}, 0), 3);
    EXPECT_FALSE(file_exists(kTemp));
  }
}

// Each call has to name the lower bound that the call before it wrote: 81 becomes 82, then 82
// becomes 83, and the final 0 removes the line. The comment behind the fields survives both
// rewrites, and the header stays because a blank line ends it.
TEST_F(ClearAssignment, StagesOfOneAssignmentInTurn) {
  write_file("worktodo.txt", "// header\n\nMMFactor=61,81,84 // three levels\nMMFactor=89,110,111\n");
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 61, 81, 84, 0, 0}, 82), 0);
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 61, 82, 84, 0, 0}, 83), 0);
  EXPECT_EQ(read_file("worktodo.txt"), "// header\n\nMMFactor=61,83,84 // three levels\nMMFactor=89,110,111\n");
  EXPECT_EQ(clear_assignment("worktodo.txt", {0, 61, 83, 84, 0, 0}, 0), 0);
  EXPECT_EQ(read_file("worktodo.txt"), "// header\n\nMMFactor=89,110,111\n");
}

// The ERROR line the run prints for each failed rewrite.
TEST(ClearErrorText, EveryFailureHasItsLine) {
  const std::string what = "ERROR: clear_assignment() / modify_assignment(): ";
  // Taken from the C library, so the expected text doesn't depend on its wording.
  const std::string enoent = std::strerror(ENOENT);
  EXPECT_EQ(clear_error_text(CLEAR_CANT_READ, "w.txt", ENOENT), what + "can't open \"w.txt\": " + enoent);
  // The file named here is the temporary one, not the work file passed in, because that is the one
  // that failed to open.
  EXPECT_EQ(clear_error_text(CLEAR_CANT_WRITE, "w.txt", ENOENT), what + "can't open \"__worktodo__.tmp\": " + enoent);
  EXPECT_EQ(clear_error_text(CLEAR_NOT_FOUND, "w.txt", 0), what + "assignment not found in \"w.txt\"");
  EXPECT_EQ(clear_error_text(CLEAR_CANT_RENAME, "w.txt", ENOENT), what + "can't rename workfiles: " + enoent);
  EXPECT_EQ(clear_error_text(CLEAR_LINE_TOO_LONG, "w.txt", 0),
            what + "the rewritten line would not fit in \"w.txt\"; shorten its key or comment");
  // Success gives an empty text, without even the common prefix.
  EXPECT_EQ(clear_error_text(CLEAR_DONE, "w.txt", 0), "");
}

}  // namespace
