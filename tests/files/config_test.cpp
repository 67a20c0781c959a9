// Reading vorn.ini: every key absent, in range, out of range and malformed,
// the first-usable-line rule, and the printed "Runtime options" block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "common/temp_dir.h"
#include "files/config.h"
#include "kernels/kernel_table.h"

namespace {

// What read_config fills, and the verbosity it reports at.
struct config_t {
  // The tests read work_file, v5_user_id, computer_id and the progress texts out of this as plain
  // character arrays, so zeroed memory reads as empty strings.
  settings_t settings;
  sieve_t sieve;
  // At 0 just warnings and errors are printed, at 1 the "Runtime options" block joins them, and at
  // 2 the block also shows the progress header and format.
  int verbosity;
};

// A vorn.ini with every key at a usable value.
const std::map<std::string, std::string> kGoodKeys = {
    {"GPUSievePrimes", "82486"},   {"GPUSieveSize", "64"},
    {"GPUSieveProcessSize", "16"}, {"WorkFile", "todo.txt"},
    {"Checkpoints", "0"},          {"CheckpointDelay", "60"},
    {"StopAfterFactor", "2"},      {"PrintMode", "1"},
    {"V5UserID", "alice"},         {"ComputerID", "box"},
    {"GPUProgressHeader", "head"}, {"GPUProgressFormat", "%C %p"},
    {"TimeStampInResults", "1"},   {"ResultsJSON", "0"},
};

// `first` ahead of the good keys, with the key `omit` left out of them.
std::string ini_with(const std::string& first, const std::string& omit) {
  std::string ini = first;
  for (const auto& [key, value] : kGoodKeys) {
    // An empty `omit` matches no key, so the whole good set is written. A case that expects a
    // default for a missing or unusable line has to omit the good one, or that one would be found
    // instead.
    if (key != omit) ini += key + "=" + value + "\n";
  }
  return ini;
}

// Outcome of one read_config call: the structures it filled and the text it printed meanwhile.
struct run_t {
  config_t m;
  std::string printed;
};

// Runs read_config on a zeroed config_t and checks its return value here, so callers compare just
// the fields and the text. A caller that expects the read to stop with an error passes status 1.
run_t run_config(int verbosity, int status = 0) {
  run_t r;
  // Gives fields that read_config leaves alone a known value. Clearing by bytes is valid while
  // config_t holds plain data; a std::string member would be corrupted by it. The verbosity has to
  // be set after this line.
  std::memset(&r.m, 0, sizeof(r.m));
  r.m.verbosity = verbosity;
  r.printed = captured_stdout([&] { EXPECT_EQ(read_config(&r.m.settings, &r.m.sieve, r.m.verbosity), status); });
  return r;
}

// Joins the names of the kernel table in row order, with commas between them and none at the end.
// The case that uses it expects the low kernel_row_count bits to be set, computed as (1ull <<
// kernel_row_count) - 1, an expression that is defined for at most 63 rows.
std::string all_kernel_names() {
  std::string names;
  for (int i = 0; i < kernel_row_count; i++) names += std::string(i ? "," : "") + kernel_rows[i].name;
  return names;
}

// One vorn.ini to try and its expected result. Because the remaining keys come from the good set,
// whatever is printed or changed stems from `first` and `omit`.
struct key_case_t {
  std::string first;  // lines ahead of the good keys
  std::string omit;   // good key left out
  // The entire expected output at verbosity 0, compared exactly; an empty string means that
  // nothing may be printed.
  std::string warnings;
  // Looks at the fields the case is about, after the read. It runs for a refused file too, so such
  // a case returns true without looking at the settings.
  std::function<bool(const config_t&)> check;
  int status = 0;  // of read_config
};

// A line that holds no number is passed over ("Checkpoints=abc", then 0, gives 0), but a number
// out of range ends the search: "Checkpoints=2" gives the default 1 although a good
// "Checkpoints=0" follows. Numbers too large for an int become 2147483647 before the range check,
// as the warning for 99999999999 shows. Sieve sizes are given in M bits and process sizes in K
// bits, but stored in bits. A process size of 24 is refused with a sieve of 128, since 131072 / 24
// is not whole, and accepted with 96, since 98304 / 24 = 4096.
const key_case_t kKeyCases[] = {
    {"", "GPUSievePrimes", "WARNING: Cannot read GPUSievePrimes from vorn.ini, using default value (82486)\n",
     [](const config_t& m) { return m.sieve.primes == 82486 && m.sieve.primes_auto == 1; }},
    {"GPUSievePrimes=0\n", "", "", [](const config_t& m) { return m.sieve.primes == 0 && m.sieve.primes_auto == 0; }},
    {"GPUSievePrimes=2000000\n", "", "WARNING: Read GPUSievePrimes=2000000 from vorn.ini, using max value (1075000)\n",
     [](const config_t& m) { return m.sieve.primes == 1075000 && m.sieve.primes_auto == 0; }},
    {"GPUSievePrimes=-3\n", "", "WARNING: Read GPUSievePrimes=-3 from vorn.ini, using min value (0)\n",
     [](const config_t& m) { return m.sieve.primes == 0; }},
    {"GPUSievePrimes=99999999999\n", "",
     "WARNING: Read GPUSievePrimes=2147483647 from vorn.ini, using max value (1075000)\n",
     [](const config_t& m) { return m.sieve.primes == 1075000; }},
    {"", "GPUSieveSize", "WARNING: Cannot read GPUSieveSize from vorn.ini, using default value (128)\n",
     [](const config_t& m) { return m.sieve.size == 128 << 20; }},
    {"GPUSieveSize=2\n", "", "WARNING: Read GPUSieveSize=2 from vorn.ini, using min value (4)\n",
     [](const config_t& m) { return m.sieve.size == 4 << 20; }},
    {"GPUSieveSize=200\n", "", "WARNING: Read GPUSieveSize=200 from vorn.ini, using max value (128)\n",
     [](const config_t& m) { return m.sieve.size == 128 << 20; }},
    {"", "GPUSieveProcessSize", "WARNING: Cannot read GPUSieveProcessSize from vorn.ini, using default value (8)\n",
     [](const config_t& m) { return m.sieve.processing_size == 8 << 10; }},
    {"GPUSieveProcessSize=20\n", "",
     "WARNING: Read GPUSieveProcessSize=20 from vorn.ini.  It must be a multiple of 8, using 16 instead\n",
     [](const config_t& m) { return m.sieve.processing_size == 16 << 10; }},
    {"GPUSieveProcessSize=24\nGPUSieveSize=128\n", "",
     "WARNING: GPUSieveProcessSize (24) must evenly divide GPUSieveSize.  Using 8 instead\n",
     [](const config_t& m) { return m.sieve.processing_size == 8 << 10; }},
    {"GPUSieveProcessSize=24\nGPUSieveSize=96\n", "", "",
     [](const config_t& m) { return m.sieve.processing_size == 24 << 10 && m.sieve.size == 96 << 20; }},
    {"GPUSieveProcessSize=100\n", "", "WARNING: Read GPUSieveProcessSize=100 from vorn.ini, using max value (64)\n",
     [](const config_t& m) { return m.sieve.processing_size == 64 << 10; }},
    {"GPUSieveProcessSize=4\n", "", "WARNING: Read GPUSieveProcessSize=4 from vorn.ini, using min value (8)\n",
     [](const config_t& m) { return m.sieve.processing_size == 8 << 10; }},
    {"WorkFile=\n", "WorkFile", "WARNING: can't read WorkFile from vorn.ini, using default (worktodo.txt)\n",
     [](const config_t& m) { return std::string(m.settings.work_file) == "worktodo.txt"; }},
    {"WorkFile=\n", "", "",  // an empty value counts as absent, the next line counts
     [](const config_t& m) { return std::string(m.settings.work_file) == "todo.txt"; }},
    {"WorkFile=" + std::string(60, 'w') + "\n", "", "",  // read whole, never cut to a shorter path
     [](const config_t& m) { return std::string(m.settings.work_file) == std::string(60, 'w'); }},
    {"\xEF\xBB\xBFWorkFile=bom.txt\n", "WorkFile", "",  // a byte order mark before the first key
     [](const config_t& m) { return std::string(m.settings.work_file) == "bom.txt"; }},
    {"Checkpoints = 1\n", "Checkpoints", "WARNING: Cannot read Checkpoints from vorn.ini, enabled by default\n",
     [](const config_t& m) { return m.settings.checkpoints == 1; }},
    {" Checkpoints=0\n", "Checkpoints", "WARNING: Cannot read Checkpoints from vorn.ini, enabled by default\n",
     [](const config_t& m) { return m.settings.checkpoints == 1; }},
    {"checkpoints=0\n", "Checkpoints",
     "WARNING: vorn.ini line 1: unknown key \"checkpoints\", ignoring it; the nearest known key is \"Checkpoints\"\n"
     "WARNING: Cannot read Checkpoints from vorn.ini, enabled by default\n",
     [](const config_t& m) { return m.settings.checkpoints == 1; }},
    {"Checkpoints=abc\nCheckpoints=0\n", "Checkpoints", "",
     [](const config_t& m) { return m.settings.checkpoints == 0; }},
    {"Checkpoints=2\n", "", "WARNING: Checkpoints must be 0 or 1, enabled by default\n",
     [](const config_t& m) { return m.settings.checkpoints == 1; }},
    {"Checkpoints=-1\n", "", "WARNING: Checkpoints must be 0 or 1, enabled by default\n",
     [](const config_t& m) { return m.settings.checkpoints == 1; }},
    {"", "CheckpointDelay", "WARNING: Cannot read CheckpointDelay from vorn.ini, set to 30s by default\n",
     [](const config_t& m) { return m.settings.checkpoint_delay == 30 && m.settings.stages == 1; }},
    {"CheckpointDelay=1000\n", "", "WARNING: Maximum value for CheckpointDelay is 900s\n",
     [](const config_t& m) { return m.settings.checkpoint_delay == 900; }},
    {"CheckpointDelay=-5\n", "", "WARNING: Minimum value for CheckpointDelay is 0s\n",
     [](const config_t& m) { return m.settings.checkpoint_delay == 0; }},
    {"CheckpointDelay=  7s\n", "", "", [](const config_t& m) { return m.settings.checkpoint_delay == 7; }},
    {"", "StopAfterFactor", "WARNING: Cannot read StopAfterFactor from vorn.ini, set to 1 by default\n",
     [](const config_t& m) { return m.settings.stop_after_factor == 1; }},
    {"StopAfterFactor=-1\n", "", "WARNING: StopAfterFactor must be 0, 1 or 2, set to 1 by default\n",
     [](const config_t& m) { return m.settings.stop_after_factor == 1; }},
    {"StopAfterFactor=3\n", "", "WARNING: StopAfterFactor must be 0, 1 or 2, set to 1 by default\n",
     [](const config_t& m) { return m.settings.stop_after_factor == 1; }},
    {"", "PrintMode", "WARNING: Cannot read PrintMode from vorn.ini, set to 0 by default\n",
     [](const config_t& m) { return m.settings.print_mode == 0; }},
    {"PrintMode=1\nPrintMode=0\n", "PrintMode", "", [](const config_t& m) { return m.settings.print_mode == 1; }},
    {"PrintMode=7\n", "", "WARNING: PrintMode must be 0 or 1, set to 0 by default\n",
     [](const config_t& m) { return m.settings.print_mode == 0; }},
    {"", "V5UserID", "", [](const config_t& m) { return m.settings.v5_user_id[0] == '\0'; }},
    // A file saved on Windows: the carriage return before the line feed is no part of a value.
    {"V5UserID= me\r\nWorkFile=work.txt\r\nCheckpoints=0\r\n", "WorkFile", "",
     [](const config_t& m) {
       // The value begins right after the equals sign, so the blank before "me" is kept while the
       // carriage return is dropped. The good V5UserID=alice also stands further down in this file
       // and must lose to the first line.
       return std::string(m.settings.v5_user_id) == " me" && std::string(m.settings.work_file) == "work.txt";
     }},
    {"V5UserID=a\rb\r\n", "", "", [](const config_t& m) { return std::string(m.settings.v5_user_id) == "a\rb"; }},
    // A line is one line however long: a key 99 characters into a comment is no setting.
    {"#" + std::string(98, ' ') + "Checkpoints=0\nCheckpoints=1\n", "Checkpoints", "",
     [](const config_t& m) { return m.settings.checkpoints == 1; }},
    {"#" + std::string(98, ' ') + "TimeStampInResults=0\n", "", "",
     [](const config_t& m) { return m.settings.time_stamp_in_results == 1; }},
    {"#" + std::string(248, ' ') + "WorkFile=x\n", "", "",
     [](const config_t& m) { return std::string(m.settings.work_file) == "todo.txt"; }},
    {"", "ComputerID", "", [](const config_t& m) { return m.settings.computer_id[0] == '\0'; }},
    {"", "GPUProgressHeader", "WARNING, no GPUProgressHeader specified in vorn.ini, using default\n",
     [](const config_t& m) {
       // The same text appears in quotes in the report that NoFileAtEachVerbosity expects, so a
       // change to the default has to be made in both places.
       return std::string(m.settings.progress_header) ==
              "    class |  raw cand. |    time |    ETA |  raw rate | SievePrimes";
     }},
    {"GPUProgressHeader=" + std::string(300, 'h') + "\n", "", "",  // cut to its field
     [](const config_t& m) { return std::string(m.settings.progress_header) == std::string(249, 'h'); }},
    {"", "GPUProgressFormat", "WARNING, no GPUProgressFormat specified in vorn.ini, using default\n",
     [](const config_t& m) {
       // The format is stored unexpanded, with its % codes as they are. NoFileAtEachVerbosity
       // repeats this default too.
       return std::string(m.settings.progress_format) == "%C/4620 |    %n | %ts | %e | %rM/s |     %s";
     }},
    {"", "TimeStampInResults", "WARNING: Cannot read TimeStampInResults from vorn.ini, set to 0 by default\n",
     [](const config_t& m) { return m.settings.time_stamp_in_results == 0; }},
    {"TimeStampInResults=5\n", "", "WARNING: TimeStampInResults must be 0 or 1, set to 0 by default\n",
     [](const config_t& m) { return m.settings.time_stamp_in_results == 0; }},
    {"", "ResultsJSON", "WARNING: Cannot read ResultsJSON from vorn.ini, enabled by default\n",
     [](const config_t& m) { return m.settings.results_json == 1; }},
    {"ResultsJSON=2\n", "", "WARNING: ResultsJSON must be 0 or 1, enabled by default\n",
     [](const config_t& m) { return m.settings.results_json == 1; }},
    {"", "", "", [](const config_t& m) { return m.settings.disabled_kernels == 0; }},
    {"DisabledKernels=\n", "", "", [](const config_t& m) { return m.settings.disabled_kernels == 0; }},
    {"DisabledKernels= tolvar_barrett89_M31gs ,tolvar_barrett252_F192_223gs\r\n", "", "",
     [](const config_t& m) {
       // Bit i of the mask stands for row i of the kernel table. Blanks around a name and the
       // carriage return at the end of the line are not part of the name. The 1ull matters:
       // shifting a plain int would not reach rows from 32 on.
       return m.settings.disabled_kernels == (1ull << kernel_row_index("tolvar_barrett89_M31gs") |
                                              1ull << kernel_row_index("tolvar_barrett252_F192_223gs"));
     }},
    // A name that is no kernel stops the run: the kernel meant stays enabled otherwise.
    {"DisabledKernels=tolvar_barrett96_M31gs,,tolvar_barrett108_M61\n", "",
     "ERROR: DisabledKernels names an unknown kernel \"tolvar_barrett108_M61\"; the nearest kernel name is "
     "\"tolvar_barrett108_M61gs\"\n",
     [](const config_t&) { return true; }, 1},
    {"DisabledKernels=tolvar_barrett96_M31gs,,\n", "", "",
     [](const config_t& m) {
       // Empty names between or after commas are skipped, so ",," leaves the single bit of the one
       // kernel named. A non-empty name that matches no kernel ends the read with status 1
       // instead, as in the case above.
       return m.settings.disabled_kernels == 1ull << kernel_row_index("tolvar_barrett96_M31gs");
     }},
    // Mistyped keys are named once each, with the key probably meant.
    {"CheckpointDelai=60\ncheckpointdelai=5\nCheckpointDelai=7\nStopAfterFactor =1\n# Checkpoints=x\n", "",
     "WARNING: vorn.ini line 1: unknown key \"CheckpointDelai\", ignoring it; the nearest known key is "
     "\"CheckpointDelay\"\n"
     "WARNING: vorn.ini line 2: unknown key \"checkpointdelai\", ignoring it; the nearest known key is "
     "\"CheckpointDelay\"\n",
     [](const config_t& m) { return m.settings.checkpoint_delay == 60; }},
    {"WorkFlie=todo.txt\nGPUSeivePrimes = 100\n", "",
     "WARNING: vorn.ini line 1: unknown key \"WorkFlie\", ignoring it; the nearest known key is \"WorkFile\"\n"
     "WARNING: vorn.ini line 2: unknown key \"GPUSeivePrimes\", ignoring it; the nearest known key is "
     "\"GPUSievePrimes\"\n",
     [](const config_t& m) { return m.sieve.primes == 82486; }},
    // Every kernel: a line far longer than the other keys may be.
    {"DisabledKernels=" + all_kernel_names() + "\n", "", "",
     [](const config_t& m) { return m.settings.disabled_kernels == (1ull << kernel_row_count) - 1; }},
};

using ReadConfig = TempDirTest;

// Runs the table row by row, writing vorn.ini anew each time so that no lines of the previous row
// remain.
TEST_F(ReadConfig, EachKey) {
  for (const key_case_t& c : kKeyCases) {
    // The rows have no names of their own, so a failure is identified by the lines put first and
    // the key left out.
    SCOPED_TRACE(testing::Message() << "first lines \"" << c.first << "\", without " << c.omit);
    write_file("vorn.ini", ini_with(c.first, c.omit));
    const run_t r = run_config(0, c.status);  // warnings only
    // An exact match also catches a warning about some other key. This works because the good set
    // covers the keys that warn when absent; a new key with such a warning must be added to
    // kGoodKeys, or the rows here fail.
    EXPECT_EQ(r.printed, c.warnings);
    EXPECT_TRUE(c.check(r.m));
  }
}

// A path the system can't take is refused, not cut to one that names another file.
TEST_F(ReadConfig, WorkFileBeyondThePathLimitIsRefused) {
  // Tries both sides of the limit: 4095 characters, which fill the field together with the
  // terminating zero, and 4096, which leave no room for it.
  for (size_t length : {sizeof(settings_t::work_file) - 1, sizeof(settings_t::work_file)}) {
    SCOPED_TRACE(length);
    write_file("vorn.ini", ini_with("WorkFile=" + std::string(length, 'w') + "\n", "WorkFile"));
    static config_t m;
    // The static object is shared by both passes, so without this the second one would start with
    // the path read in the first. It also sets the verbosity to 0, which keeps the options block
    // out of the output.
    std::memset(&m, 0, sizeof(m));
    // A value that read_config is expected to return in neither pass, so a result that was never
    // assigned can't look like a good one.
    int result = -1;
    const std::string printed = captured_stdout([&] { result = read_config(&m.settings, &m.sieve, m.verbosity); });
    if (length < sizeof(m.settings.work_file)) {
      EXPECT_EQ(result, 0);
      // Compares the whole path, since a shortened one would also be a valid string but name
      // another file.
      EXPECT_EQ(std::string(m.settings.work_file), std::string(length, 'w'));
    } else {
      EXPECT_EQ(result, 1);
      // The message contains the field's size as literal numbers, so resizing work_file means
      // editing this text as well. The exact match also shows that no warning is printed besides
      // the error.
      EXPECT_EQ(printed,
                "ERROR: WorkFile in vorn.ini is 4096 characters long, more than the 4095 a path may have here\n");
    }
  }
}

// The counterpart of the table above: a complete file has to be read without a word, and its
// values have to arrive in their fields converted to the stored units.
TEST_F(ReadConfig, GoodFileSetsEveryField) {
  write_file("vorn.ini", ini_with("# comment\n", ""));
  const run_t r = run_config(0);
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(r.m.sieve.primes, 82486);
  // Zero because the file names a number of primes. The flag becomes 1 when the key is missing,
  // even though primes then holds the default 82486.
  EXPECT_EQ(r.m.sieve.primes_auto, 0);
  // 64 M bits are stored as 64 * 2^20 = 67108864 bits, and the process size below as 16 * 2^10 =
  // 16384.
  EXPECT_EQ(r.m.sieve.size, 64 << 20);
  EXPECT_EQ(r.m.sieve.processing_size, 16 << 10);
  EXPECT_STREQ(r.m.settings.work_file, "todo.txt");
  EXPECT_EQ(r.m.settings.checkpoints, 0);
  EXPECT_EQ(r.m.settings.checkpoint_delay, 60);
  // None of the keys in kGoodKeys sets this field; it is expected to be 1 after a read whatever
  // those keys say.
  EXPECT_EQ(r.m.settings.stages, 1);
  EXPECT_EQ(r.m.settings.stop_after_factor, 2);
  EXPECT_EQ(r.m.settings.print_mode, 1);
  EXPECT_STREQ(r.m.settings.v5_user_id, "alice");
  EXPECT_STREQ(r.m.settings.computer_id, "box");
  EXPECT_STREQ(r.m.settings.progress_header, "head");
  EXPECT_STREQ(r.m.settings.progress_format, "%C %p");
  EXPECT_EQ(r.m.settings.time_stamp_in_results, 1);
  EXPECT_EQ(r.m.settings.results_json, 0);
}

// Expected warnings without a file, in the order in which read_config handles the keys. Entry i
// belongs to the same key as entry i of kNoFileOptions, so a new key needs an entry at the same
// place in both, empty if it prints nothing.
const char* const kNoFileWarnings[] = {
    "WARNING: Cannot read GPUSievePrimes from vorn.ini, using default value (82486)\n",
    "WARNING: Cannot read GPUSieveSize from vorn.ini, using default value (128)\n",
    "WARNING: Cannot read GPUSieveProcessSize from vorn.ini, using default value (8)\n",
    "",  // DisabledKernels: no key means none, without a warning
    "WARNING: can't read WorkFile from vorn.ini, using default (worktodo.txt)\n",
    "WARNING: Cannot read Checkpoints from vorn.ini, enabled by default\n",
    "WARNING: Cannot read CheckpointDelay from vorn.ini, set to 30s by default\n",
    "WARNING: Cannot read StopAfterFactor from vorn.ini, set to 1 by default\n",
    "WARNING: Cannot read PrintMode from vorn.ini, set to 0 by default\n",
    "",
    "",
    "WARNING, no GPUProgressHeader specified in vorn.ini, using default\n",
    "WARNING, no GPUProgressFormat specified in vorn.ini, using default\n",
    "WARNING: Cannot read TimeStampInResults from vorn.ini, set to 0 by default\n",
    "WARNING: Cannot read ResultsJSON from vorn.ini, enabled by default\n",
};

// The report lines that go with the warnings above. The two empty entries, 11 and 12, are the
// progress header and format, which appear from verbosity 2 on and are added in the test itself.
const char* const kNoFileOptions[] = {
    "  GPUSievePrimes            depends on worktodo entry\n",
    "  GPUSieveSize              128M bits\n",
    "  GPUSieveProcessSize       8K bits\n",
    "  DisabledKernels           (none)\n",
    "  WorkFile                  worktodo.txt\n",
    "  Checkpoints               enabled\n",
    "  CheckpointDelay           30s\n",
    "  StopAfterFactor           bitlevel\n",
    "  PrintMode                 full\n",
    "  V5UserID                  (none)\n",
    "  ComputerID                (none)\n",
    "",
    "",
    "  TimeStampInResults        no\n",
    "  ResultsJSON               enabled\n",
};

// No vorn.ini is written here. A missing file is no error: run_config expects status 0, and the
// keys fall back to their defaults.
TEST_F(ReadConfig, NoFileAtEachVerbosity) {
  for (int verbosity : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "verbosity " << verbosity);
    // The heading and the GPU Sieving line come before the first key is looked up, and therefore
    // before the first warning.
    std::string expected = verbosity >= 1 ? "\nRuntime options\n  GPU Sieving               enabled\n" : "";
    for (size_t i = 0; i < std::size(kNoFileWarnings); i++) {
      // Warnings and report lines alternate: a key's warning is printed just before its line in
      // the block. Collecting the warnings first and the options afterwards would give a different
      // text.
      expected += kNoFileWarnings[i];
      if (verbosity >= 1) expected += kNoFileOptions[i];
      // 11 is the place of GPUProgressHeader in the two arrays, and 12 below that of
      // GPUProgressFormat. Both numbers have to move when a key is inserted ahead of them.
      if (verbosity >= 2 && i == 11)
        expected +=
            "  GPUProgressHeader         \"    class |  raw cand. |    time |    ETA |  raw rate | SievePrimes\"\n";
      if (verbosity >= 2 && i == 12)
        expected += "  GPUProgressFormat            \"%C/4620 |    %n | %ts | %e | %rM/s |     %s\"\n";
    }
    const run_t r = run_config(verbosity);
    EXPECT_EQ(r.printed, expected);
    // With this flag set the report says "depends on worktodo entry" rather than a number.
    EXPECT_EQ(r.m.sieve.primes_auto, 1);
    EXPECT_EQ(r.m.settings.checkpoints, 1);
    EXPECT_EQ(r.m.settings.results_json, 1);
  }
}

TEST_F(ReadConfig, GoodFileAtEachVerbosity) {
  // GPUSievePrimes gets a value other than its default, so the report has to show the number read
  // from the file.
  write_file("vorn.ini", ini_with("GPUSievePrimes=5000\n", "GPUSievePrimes"));
  // The part of the block common to verbosity 1 and 2. It ends at ComputerID because the two
  // progress lines of verbosity 2 come next, ahead of TimeStampInResults, so each expectation adds
  // its own ending.
  const std::string options =
      "\nRuntime options\n"
      "  GPU Sieving               enabled\n"
      "  GPUSievePrimes            5000\n"
      "  GPUSieveSize              64M bits\n"
      "  GPUSieveProcessSize       16K bits\n"
      "  DisabledKernels           (none)\n"
      "  WorkFile                  todo.txt\n"
      "  Checkpoints               disabled\n"
      "  CheckpointDelay           60s\n"
      "  StopAfterFactor           class\n"
      "  PrintMode                 compact\n"
      "  V5UserID                  alice\n"
      "  ComputerID                box\n";
  EXPECT_EQ(run_config(0).printed, "");
  EXPECT_EQ(run_config(1).printed, options + "  TimeStampInResults        yes\n  ResultsJSON               disabled\n");
  EXPECT_EQ(run_config(2).printed, options +
                                       "  GPUProgressHeader         \"head\"\n"
                                       "  GPUProgressFormat            \"%C %p\"\n"
                                       "  TimeStampInResults        yes\n"
                                       "  ResultsJSON               disabled\n");
  // Replaces the file by a single line to see the remaining word for StopAfterFactor: 0 is
  // reported as disabled, 1 as bitlevel and 2 as class. The other keys are now missing and print
  // warnings, hence the search for one line instead of a comparison of the whole text.
  write_file("vorn.ini", "StopAfterFactor=0\n");
  EXPECT_NE(run_config(1).printed.find("  StopAfterFactor           disabled\n"), std::string::npos);
}

TEST_F(ReadConfig, DisabledKernelsInTheReport) {
  write_file("vorn.ini", ini_with("DisabledKernels=tolvar_barrett108_F32_63gs,tolvar_barrett89_M31gs\n", ""));
  // The file names the F32 kernel first, but the report lists the M31 one first: the setting is a
  // bit mask, which keeps no order of entry. The neighbouring lines are part of the searched text
  // to pin down where the line stands and that nothing is printed between them.
  EXPECT_NE(run_config(1).printed.find("  GPUSieveProcessSize       16K bits\n"
                                       "  DisabledKernels           tolvar_barrett89_M31gs,tolvar_barrett108_F32_63gs\n"
                                       "  WorkFile "),
            std::string::npos);
}

// The two lookup functions return 1 when the file can't be opened and leave the caller's variable
// as it was, so a value put there beforehand survives a failed lookup.
TEST(MyRead, LookupsWithoutAFile) {
  // Both variables start with recognisable contents, so that a lookup which cleared or overwrote
  // them would show.
  int value = 42;
  char text[8] = "keep";
  EXPECT_EQ(config_read_int("/nonexistent/vorn.ini", "PrintMode", &value), 1);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(config_read_string("/nonexistent/vorn.ini", "WorkFile", text, sizeof(text)), 1);
  EXPECT_STREQ(text, "keep");
}

}  // namespace
