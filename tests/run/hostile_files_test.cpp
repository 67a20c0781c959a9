// The real binary against what a hostile or broken environment plants: a work
// file that cannot be rewritten, links and hard links at the names vorn writes,
// lock files it cannot judge, a file-size limit, torn lines, identifiers that
// are not UTF-8, a long WorkFile path, byte order marks and a closed terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "harness.h"
#include "report/version.h"

namespace {

const char* const kIni =
    "GPUSievePrimes=0\nGPUSieveSize=4\nGPUSieveProcessSize=8\nCheckpoints=1\nCheckpointDelay=30\n"
    "StopAfterFactor=0\nPrintMode=0\nTimeStampInResults=0\n";
const char* const kLine = "MMFactor=31,30000000,30100000\n";
const char* const kResult = "no factor for MM31 in k range: 30000000 to 30100000 (57-bit factors) [vorn " VORN_VERSION
                            " tolvar_barrett89_M31gs]\n";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct HostileFiles : ::testing::Test {
  std::string dir = make_scratch_dir();
  ~HostileFiles() override { remove_tree(dir); }
  void setup(const std::string& worktodo, const std::string& ini = kIni) {
    write_file(path("worktodo.txt"), worktodo);
    write_file(path("vorn.ini"), ini);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  run_result run(const std::vector<signal_step>& steps = {}) { return run_binary(dir, {}, steps, 120); }
};

// A rewrite that fails stops vorn after that stage (exit 1, with the cause); the
// next run records the stage in the work file without recording its result twice.
// The rewrite fails on a directory planted at its temporary name, and past a
// file-size limit (as on a full disk) that the results' appends stay below.
TEST_F(HostileFiles, FailedRewriteStopsAndIsNotRecordedTwice) {
  std::string comments;
  while (comments.size() < 20000) comments += "// a comment line that keeps the work file long\n";
  struct rewrite_case {
    const char* name;
    std::string work;
    std::function<void(const std::string& dir)> plant;
    std::function<void()> limit;  // in the child, before the binary starts
    const char* cause;
  };
  const rewrite_case cases[] = {
      {"directory at the temporary name", "MMFactor=31,54,58\n",
       [](const std::string& d) { ASSERT_EQ(mkdir((d + "/__worktodo__.tmp").c_str(), 0755), 0); }, [] {},
       "File exists"},
      {"file-size limit", "MMFactor=31,54,58\n" + comments, [](const std::string&) {},
       [] {
         const struct rlimit limit = {17000, 17000};
         if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
       },
       "File too large"},
  };
  for (const rewrite_case& c : cases) {
    SCOPED_TRACE(c.name);
    setup(c.work);
    c.plant(dir);
    run_result r = run_binary_prepared(dir, {}, c.limit, 120);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(count(r.out,
                    std::string("ERROR: clear_assignment() / modify_assignment(): can't open \"__worktodo__.tmp\": ") +
                        c.cause + "\n"),
              1u)
        << r.out;
    EXPECT_EQ(count(r.out, "Starting trial factoring"), 1u) << r.out;
    EXPECT_EQ(read_file(path("worktodo.txt")), c.work);
    rmdir(path("__worktodo__.tmp").c_str());

    r = run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "the result of this stage is already the last one in \"results.txt\"")) << r.out;
    EXPECT_EQ(read_file(path("worktodo.txt")), c.work.substr(c.work.find('\n') + 1));
    std::vector<std::string> results;
    for (const std::string& line : lines_of(read_file(path("results.txt"))))
      if (line.rfind("no factor", 0) == 0 || line.rfind("found ", 0) == 0) results.push_back(line);
    ASSERT_EQ(results.size(), 4u) << read_file(path("results.txt"));
    for (int b = 55; b <= 58; b++) {
      EXPECT_TRUE(contains(results[b - 55], std::to_string(b) + "-bit factors)")) << results[b - 55];
    }
    EXPECT_EQ(lines_of(read_file(path("results.jsonl"))).size(), 4u);
    EXPECT_EQ(read_results_jsonl(path("results.jsonl")).status, 0);
    for (const char* name : {"results.txt", "results.jsonl"}) unlink(path(name).c_str());
  }
}

// Links at the start-up probe's own names (the names carry the process id the
// binary runs with) are replaced, never followed.
TEST_F(HostileFiles, LinksAtTheProbeNamesAreNotFollowed) {
  setup(kLine);
  write_file(path("results.txt"), "an earlier result\n");
  run_result r = run_binary_prepared(dir, {}, [] {
    const std::string name = "__vorn_check_" + std::to_string(getpid()) + "__";
    if (symlink("results.txt", name.c_str()) != 0 || symlink("results.txt", (name + ".tmp").c_str()) != 0) _exit(125);
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(path("results.txt")), std::string("an earlier result\n") + kResult);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_FALSE(contains(entry.path().filename().string(), "__vorn_check_")) << entry.path();
  }
}

// vorn.lock as a second name of another file, or as a FIFO: locked, never written.
TEST_F(HostileFiles, PlantedLockFileIsNotWritten) {
  struct plant_case {
    const char* name;
    std::function<void(const std::string& dir)> plant;
  };
  const plant_case cases[] = {
      {"hard link to results.txt",
       [](const std::string& d) { ASSERT_EQ(link((d + "/results.txt").c_str(), (d + "/vorn.lock").c_str()), 0); }},
      {"FIFO", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/vorn.lock").c_str(), 0644), 0); }},
  };
  for (const plant_case& c : cases) {
    SCOPED_TRACE(c.name);
    setup(kLine);
    write_file(path("results.txt"), "an earlier result\n");
    c.plant(dir);
    run_result r = run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "WARNING: \"vorn.lock\" in ")) << r.out;
    EXPECT_EQ(read_file(path("results.txt")), std::string("an earlier result\n") + kResult);
    unlink(path("vorn.lock").c_str());
    unlink(path("results.txt").c_str());
  }
}

// Lock files that are not one process id and a line end: waited for as a live
// holder, never taken over (a stop signal ends the wait).
TEST_F(HostileFiles, UnjudgeableLockFilesAreWaitedFor) {
  const std::string live = std::to_string(getpid());
  struct lock_case {
    const char* name;
    std::string content;
    std::string waiting;  // what vorn says while it waits
  };
  const lock_case cases[] = {
      {"a live id after 28 blanks", std::string(28, ' ') + live + "\n", "is in use by process " + live + ";"},
      {"a live id cut off", live.substr(0, live.size() - 1), "is in use by another program"},
      {"two ids", "1 " + live + "\n", "is in use by another program"},
      {"an id beyond 4 KiB", std::string(5000, ' ') + live + "\n", "is in use by another program"},
  };
  for (const lock_case& c : cases) {
    SCOPED_TRACE(c.name);
    setup(kLine);
    write_file(path("worktodo.txt.lck"), c.content);
    run_result r = run({{"waiting until", SIGTERM}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, c.waiting)) << r.out;
    EXPECT_FALSE(contains(r.out, "took over")) << r.out;
    EXPECT_EQ(read_file(path("worktodo.txt.lck")), c.content);
    EXPECT_EQ(read_file(path("worktodo.txt")), kLine);
  }
}

// Under a file-size limit the append that meets it fails with EFBIG and is cut
// back (the process is not killed mid-line); the work file keeps the stage.
TEST_F(HostileFiles, FileSizeLimitCutsTheAppendBack) {
  setup(kLine);
  // 40 blocks of 512 bytes: the probe's 16 KiB fit, the result line does not.
  constexpr size_t kLimit = 40 * 512;
  const std::string earlier = std::string(kLimit - 40 - 1, 'x') + "\n";
  write_file(path("results.txt"), earlier);
  run_result r = run_binary_prepared(dir, {}, [] {
    const struct rlimit limit = {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(
      contains(r.out, "ERROR: can't append to \"results.txt\" (File too large); the work file keeps this stage"))
      << r.out;
  EXPECT_EQ(read_file(path("results.txt")), earlier);
  EXPECT_EQ(read_file(path("worktodo.txt")), kLine);
}

// Torn last lines (an older crash) stay lines of their own; the new lines are whole.
TEST_F(HostileFiles, TornLastLinesGetALineEnd) {
  setup(kLine);
  const std::string torn = "no factor for MM31 in k range: 8388608 to 16777215 (56-bi";
  const std::string torn_json = "{\"program\":{\"name\":\"vorn\",\"version\":\"" VORN_VERSION "\",\"ker";
  write_file(path("results.txt"), torn);
  write_file(path("results.jsonl"), torn_json);
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(path("results.txt")), torn + "\n" + kResult);
  const std::vector<std::string> json = lines_of(read_file(path("results.jsonl")));
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0], torn_json);
  write_file(path("last.jsonl"), json[1] + "\n");
  const run_result check = read_results_jsonl(path("last.jsonl"));
  EXPECT_EQ(check.status, 0) << check.out;
}

// Identifiers with bytes that are not well-formed UTF-8: each such byte is
// written as \u00XX, well-formed sequences pass, and every line parses.
TEST_F(HostileFiles, ResultsJsonIsJsonWhateverTheIdentifiers) {
  // F5, an overlong '/', an overlong NUL, a surrogate, past U+10FFFF, FF, a lone
  // continuation byte; then well-formed 2-, 3- and 4-byte sequences and a cut-off one.
  const std::string user = "u\xF5\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80\xFF\x80";
  const std::string computer = "c\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xE2\x82";
  setup(kLine, std::string(kIni) + "V5UserID=" + user + "\nComputerID=" + computer + "\n");
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string json = read_file(path("results.jsonl"));
  EXPECT_TRUE(
      contains(json,
               "\"user\":\"u\\u00F5\\u00C0\\u00AF\\u00E0\\u0080\\u00AF\\u00ED\\u00A0\\u0080\\u00F4\\u0090\\u0080"
               "\\u0080\\u00FF\\u0080\""))
      << json;
  EXPECT_TRUE(contains(json, "\"computer\":\"c\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\\u00E2\\u0082\"")) << json;
  const run_result check = read_results_jsonl(path("results.jsonl"));
  EXPECT_EQ(check.status, 0) << check.out;
}

// A WorkFile path is read whole: a path whose first 49 characters name another
// work file runs the file it names; one past the system's limit is refused.
TEST_F(HostileFiles, LongWorkFilePathIsReadWhole) {
  const std::string name = "shared_work_directory_with_a_long_name/worktodo-of-this-machine.txt";
  ASSERT_GT(name.size(), 60u);
  ASSERT_EQ(mkdir(path(name.substr(0, name.find('/'))).c_str(), 0755), 0);
  setup("", std::string(kIni) + "WorkFile=" + name + "\n");
  write_file(path(name), kLine);
  write_file(path(name.substr(0, 49)), kLine);  // the prefix, a file of its own
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(path(name)), "");
  EXPECT_EQ(read_file(path(name.substr(0, 49))), kLine);

  write_file(path("vorn.ini"), std::string(kIni) + "WorkFile=" + std::string(5000, 'w') + "\n");
  r = run();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "ERROR: WorkFile in vorn.ini is 5000 characters long")) << r.out;
  EXPECT_FALSE(contains(r.out, "got assignment")) << r.out;
}

// Byte order marks at the start of the work file and of vorn.ini are skipped;
// the work file keeps its mark.
TEST_F(HostileFiles, ByteOrderMarksAreSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  setup(bom + kLine + "// next\n", bom + kIni);
  run_result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "WARNING: Cannot read GPUSievePrimes")) << r.out;
  EXPECT_FALSE(contains(r.out, "WARNING: ignoring line")) << r.out;
  EXPECT_EQ(read_file(path("results.txt")), kResult);
  EXPECT_EQ(read_file(path("worktodo.txt")), bom + "// next\n");
}

// A closed terminal (SIGHUP) stops vorn in order: the class ends, the
// checkpoint is written, and the next run resumes from it.
TEST_F(HostileFiles, HangUpStopsInOrder) {
  setup("FermatFactor=54,4100,8191\n");
  run_result r = run({{"    class |", SIGHUP}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "received signal \"SIGHUP\"\nvorn will exit once the current class is finished.\n"))
      << r.out;
  EXPECT_EQ(read_file(path("worktodo.txt")), "FermatFactor=54,4100,8191\n");
  r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "found a valid checkpoint file!")) << r.out;
  EXPECT_EQ(read_file(path("worktodo.txt")), "");
}

}  // namespace
