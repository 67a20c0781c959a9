// The command line, the start-up report and every start-up failure, through
// the real entry point in a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "app/entry.h"
#include "device/test_controls.h"
#include "harness.h"
#include "report/version.h"

namespace {

// A directory with an empty work file: the run starts, and ends at once.
struct Scratch : ::testing::Test {
  std::string dir = make_scratch_dir();
  // dir is a member and so is already set when this body runs. With no assignment to find, a run
  // that gets through start-up ends with status 0, which is the status the accepted option cases
  // expect.
  Scratch() { write_file(dir + "/worktodo.txt", ""); }
  ~Scratch() override { remove_tree(dir); }
};

// One command line and its outcome. The cases carry no names, so googletest numbers them, and
// PrintTo shows the arguments of a failing one.
struct option_case {
  std::vector<std::string> args;
  int status;
  std::string expected;    // must appear in the output
  std::string unexpected;  // must not appear (empty: no check)
};

class Options : public Scratch, public ::testing::WithParamInterface<option_case> {};

TEST_P(Options, PrintAndExit) {
  const option_case& c = GetParam();
  run_result r = run_entry(dir, c.args);
  EXPECT_EQ(r.status, c.status) << r.out;
  // The expected text may stand anywhere in the output; only its own characters have to be
  // contiguous.
  EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  if (!c.unexpected.empty()) {
    EXPECT_EQ(r.out.find(c.unexpected), std::string::npos) << r.out;
  }
}

// The help text is matched as one block, so a new option, a changed order or different spacing has
// to be repeated here.
const char* const kUsage =
    "Usage: vorn [options]\n"
    "  -h                     display this help and exit\n"
    "  -d <device number>     specify the device number used by this program\n"
    "  -v <number>            set verbosity (min = 0, default = 1, max = 3)\n"
    "  -st                    run the self-test of every GPU kernel and exit\n"
    "  -st2                   run the longer self-test of every GPU kernel and exit\n"
    "  -check                 read the work file as a run would, run nothing, say what each line does\n"
    "  -status [DIR]          show where the search in DIR (default: here) or a split campaign stands\n"
    "  -split <N> <DIR>       split the work here into N part directories DIR/part-001 ...\n"
    "  -merge <DIR>           sum up the parts' results of a split, also into DIR/merged.jsonl\n"
    "  -nocheck               accept checkpoint files without comparing their checksum\n"
    "  -gs                    accepted for compatibility (the sieve always runs on the GPU)\n"
    "  -v 88                  test mode: cuts every stage short; never for real work\n"
    "  --help                 as -h\n"
    "  --version              print the version and the build and exit\n"
    "  --timertest            run a ten-second self-test of the timer and exit\n"
    "\n";

// The unexpected texts show how far a run got: -h, --help, a missing device number and an unknown
// option must all end before the version banner. The number 99999999999 does not fit a 32-bit int
// and gets the same error as the malformed 3x. A verbosity of 4 or -1 only warns and goes on; -1
// then acts as 0, so the compile-time block is missing. The value 88 passes without the warning
// about the maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Values(
        option_case{{"-h"}, 0, kUsage, "vorn v" VORN_VERSION},
        option_case{{"--help"}, 0, kUsage, "vorn v" VORN_VERSION},
        option_case{{"--version"},
                    0,
                    "vorn " VORN_VERSION " (64bit built)\nbuild: CPU device layer, exponentiation engine ",
                    "Compiletime"},
        // Too large a device number: how many there are.
        option_case{{"-d", "5"}, 1, "  this machine has 1 device: -d takes 0 only\n", "CUDA device info"},
        option_case{{"-d"}, 1, "ERROR: no device number specified for option \"-d\"\n", "vorn v" VORN_VERSION},
        option_case{{"-d", "3x"}, 1, "ERROR: can't parse <device number> for option \"-d\"\n", ""},
        option_case{{"-d", "99999999999"}, 1, "ERROR: can't parse <device number> for option \"-d\"\n", ""},
        option_case{{"-v"}, 1, "ERROR: no verbosity level specified for option \"-v\"\n", ""},
        option_case{{"-v", "abc"}, 1, "ERROR: can't parse verbosity level for option \"-v\"\n", ""},
        // Options are handled in order: the bad -v ends the run before -h.
        option_case{{"-v", "x", "-h"}, 1, "ERROR: can't parse verbosity level", "Usage:"},
        option_case{{"-v", "4"}, 0, "WARNING: maximum verbosity level is 3\nvorn v" VORN_VERSION, ""},
        option_case{{"-v", "-1"},
                    0,
                    "WARNING: minumum verbosity level is 0\nvorn v" VORN_VERSION " (64bit built)\n\n",
                    "Compiletime"},
        option_case{
            {"-v", "88"}, 0, "vorn v" VORN_VERSION " (64bit built)\n\nCompiletime options\n", "WARNING: maximum"},
        option_case{{"-x"}, 1, "ERROR: argument \"-x\" is unrecognized.\n", "vorn v" VORN_VERSION},
        // An empty device number converts to 0.
        option_case{{"-d", ""}, 0, "  name                      ", "cudaSetDevice"},
        option_case{{"-d", "1"}, 1, "cudaSetDevice(1) failed\n  cudaGetLastError() returned ", ""},
        option_case{{"-gs", "-nocheck"}, 0, "vorn v" VORN_VERSION, ""}));

// The real binary names the engine it runs, also one forced by the environment.
TEST_F(Scratch, VersionNamesTheBuildAndItsEngine) {
  const char* before = std::getenv("VORN_ARITH_PATH");
  // Copied before setenv, since changing the variable may invalidate the pointer that getenv
  // returned.
  const std::string kept = before != nullptr ? before : "";
  // Set in this process because the program started by run_binary inherits its environment.
  setenv("VORN_ARITH_PATH", "limbs64", 1);
  run_result r = run_binary(dir, {"--version"});
  // An unset variable and an empty one are different states, so a null pointer leads to unsetenv.
  // The old state is back before the checks run, so later tests in this process do not see
  // limbs64.
  if (before != nullptr) {
    setenv("VORN_ARITH_PATH", kept.c_str(), 1);
  } else {
    unsetenv("VORN_ARITH_PATH");
  }
  EXPECT_EQ(r.status, 0) << r.out;
  // The whole output is compared, so --version may print nothing beyond these two lines.
  EXPECT_EQ(r.out, "vorn " VORN_VERSION
                   " (64bit built)\nbuild: CPU device layer, exponentiation engine limbs64, sieve shape cpu\n");
}

TEST_F(Scratch, StartupReportAtVerbosityOne) {
  run_result r = run_entry(dir, {});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the very start, so this checks that the output begins
  // with the banner and the compile-time block.
  EXPECT_EQ(r.out.rfind("vorn v" VORN_VERSION " (64bit built)\n\n"
                        "Compiletime options\n"
                        "  THREADS_PER_BLOCK         256\n"
                        "  MORE_CLASSES              enabled\n",
                        0),
            0u)
      << r.out;
  // One search covers the version block and the heading of the device block, so the two must
  // follow each other directly.
  EXPECT_NE(r.out.find("\nCUDA version info\n"
                       "  binary compiled for CUDA  10.10\n"
                       "  CUDA runtime version      10.10\n"
                       "  CUDA driver version       10.10\n"
                       "\nCUDA device info\n"
                       "  name                      "),
            std::string::npos)
      << r.out;
  // The processor count and the clock rate may differ between machines and are matched as any
  // digits. The other words are compared letter for letter, in the spelling the program prints,
  // and the closing blank line means that no further line follows the clock rate at this
  // verbosity.
  std::regex device_block(
      "  compute capability        7\\.5\n"
      "  maximum threads per block 1024\n"
      "  number of mutliprocessors [0-9]+ \\(unknown number of shader cores\\)\n"
      "  clock rate                [0-9]+MHz\n\n");
  EXPECT_TRUE(std::regex_search(r.out, device_block)) << r.out;
  // A used-up work file: the loop ends with status 0.
  EXPECT_NE(r.out.find("ERROR: get_next_assignment(): no valid assignment found in \"worktodo.txt\"\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Scratch, StartupReportAtVerbosityZero) {
  run_result r = run_entry(dir, {"-v", "0"});
  EXPECT_EQ(r.status, 0);
  // The same check of the beginning as at verbosity 1, but here the banner and its blank line are
  // all that is fixed.
  EXPECT_EQ(r.out.rfind("vorn v" VORN_VERSION " (64bit built)\n\n", 0), 0u) << r.out;
  // The missing blocks are recognised by their headings. The compile-time heading is covered by
  // the -v -1 case of the option tests, which also ends up at verbosity 0.
  EXPECT_EQ(r.out.find("CUDA version info"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("CUDA device info"), std::string::npos) << r.out;
}

// At verbosity 2 the device block names the order of a block's threads on the
// layer; a value of VORN_THREAD_ORDER that the layer does not know ends the run
// at start-up, before any assignment is read.
TEST_F(Scratch, ThreadOrderInTheDeviceReportAtVerbosityTwo) {
  run_result r = run_in_child(dir, [] {
    // The order has to be set before vorn_main starts, because the device block reports it during
    // start-up.
    vorn_layer_set_thread_order("shuffle:42");
    // Arrays rather than string literals, since vorn_main takes pointers to writable characters.
    // The closing null pointer is not part of the count of 3.
    char arg0[] = "vorn", arg1[] = "-v", arg2[] = "2";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    return vorn_main(3, argv);
  });
  EXPECT_EQ(r.status, 0) << r.out;
  // Only the thread order is known in advance; the engine and the sieve shape depend on the
  // machine and the build. The blank line at the end keeps the sieve shape as the last line of the
  // block.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("  clock rate                [0-9]+MHz\n"
                                                  "  thread order              shuffle:42\n"
                                                  "  exponentiation engine     [a-z0-9]+\n"
                                                  "  sieve shape               (gpu|cpu)\n\n")))
      << r.out;
}

TEST_F(Scratch, UnknownThreadOrderEndsTheRunAtStartUp) {
  // Replaces the empty work file of the fixture, so a run that got past start-up would have an
  // assignment to take and to report.
  write_file(dir + "/worktodo.txt", "MMFactor=61,81,82\n");
  run_result r = run_in_child(dir, [] {
    setenv("VORN_THREAD_ORDER", "backwards", 1);
    // Given a null pointer, the layer takes the order from the environment variable, as the
    // message quoting its value shows. The lambda itself would return 0, so the status 1 expected
    // below can come only from this call ending the child.
    vorn_layer_set_thread_order(nullptr);
    return 0;
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: VORN_THREAD_ORDER is \"backwards\"; it must be forward, reverse or shuffle:SEED"),
            std::string::npos)
      << r.out;
  // The real program, which reads the environment afresh.
  const char* before = std::getenv("VORN_THREAD_ORDER");
  // The value is copied before setenv for the same reason as in the engine test: the pointer from
  // getenv may not survive the change.
  const std::string saved = before ? before : "";
  // The earlier setenv took place in the child and left this process alone. This one changes the
  // test process itself, so that the real program inherits it, and has to be undone afterwards.
  setenv("VORN_THREAD_ORDER", "backwards", 1);
  r = run_binary(dir, {});
  if (before) {
    setenv("VORN_THREAD_ORDER", saved.c_str(), 1);
  } else {
    unsetenv("VORN_THREAD_ORDER");
  }
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: VORN_THREAD_ORDER is \"backwards\""), std::string::npos) << r.out;
  // Together with the unchanged work file this shows that the run ended before it took the
  // assignment.
  EXPECT_EQ(r.out.find("got assignment"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir + "/worktodo.txt"), "MMFactor=61,81,82\n");
}

// One start-up with altered device properties. The cases with status 0 matter as much as the
// failures: they show that a newer driver or an older supported device is not refused.
struct failure_case {
  const char* name;
  vorn_layer_overrides overrides;
  int status;
  std::string expected;
};

// Starts from the default overrides and changes just the fields the case names, so the rest of the
// device stays as it is. The parameter is a plain function pointer, so a lambda passed here cannot
// capture anything.
vorn_layer_overrides with(void (*change)(vorn_layer_overrides&)) {
  vorn_layer_overrides o;
  change(o);
  return o;
}

// googletest finds these overloads by argument type and uses them to print a parameter, instead of
// dumping its bytes.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const option_case& c, std::ostream* os) {
  // The quotes make an empty argument visible, as in the case that passes an empty device number.
  for (const auto& a : c.args) *os << "'" << a << "' ";
}

class DeviceFailure : public Scratch, public ::testing::WithParamInterface<failure_case> {};

TEST_P(DeviceFailure, EndsWithItsMessage) {
  const failure_case& c = GetParam();
  run_result r = run_in_child(dir, [&] {
    // Must come before vorn_main, whose start-up checks read these values. Each case has its own
    // child, so no override carries over to the next.
    vorn_layer_set_overrides(c.overrides);
    char arg0[] = "vorn";
    char* argv[] = {arg0, nullptr};
    return vorn_main(1, argv);
  });
  EXPECT_EQ(r.status, c.status) << r.out;
  EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
}

// The version numbers read as major times 1000 plus minor: 10000 is printed as 10.0 and 10020 as
// 10.20, on either side of the 10.10 the binary reports for itself. The driver may be newer but
// not older, while the runtime has to be equal. The limit of 128 threads lies below the 256 of
// THREADS_PER_BLOCK.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceFailure,
    ::testing::Values(
        failure_case{"old_driver", with([](vorn_layer_overrides& o) { o.driver_version = 10000; }), 1,
                     "  CUDA driver version       10.0\n"
                     "ERROR: current CUDA driver version is lower than the CUDA toolkit version used during compile!\n"
                     "       Please update your graphics driver.\n"},
        // A newer driver is fine; a newer runtime is not.
        failure_case{"newer_driver", with([](vorn_layer_overrides& o) { o.driver_version = 10020; }), 0,
                     "  CUDA driver version       10.20\n\nCUDA device info\n"},
        failure_case{"newer_runtime", with([](vorn_layer_overrides& o) { o.runtime_version = 10020; }), 1,
                     "ERROR: CUDA runtime version must match the CUDA toolkit version used during compile!\n"},
        failure_case{"cc1", with([](vorn_layer_overrides& o) {
                       // The capability line is expected just before the refusal, so 1.3 is
                       // reported first and rejected afterwards.
                       o.cc_major = 1;
                       o.cc_minor = 3;
                     }),
                     1,
                     "  compute capability        1.3\n"
                     "Sorry, devices with compute capability 1.x are not supported!\n"},
        failure_case{"cc30", with([](vorn_layer_overrides& o) {
                       // 3.0 is accepted. The expected processor line is worded differently from
                       // the one in the 7.5 report, so the match also shows that the capability
                       // selects the wording.
                       o.cc_major = 3;
                       o.cc_minor = 0;
                     }),
                     0, "  number of multiprocessors "},
        failure_case{"few_threads", with([](vorn_layer_overrides& o) { o.max_threads_per_block = 128; }), 1,
                     "\nERROR: THREADS_PER_BLOCK > deviceinfo.maxThreadsPerBlock\n"},
        failure_case{"host_alloc", with([](vorn_layer_overrides& o) { o.fail_host_alloc_after = 0; }), 1,
                     "ERROR: cudaHostAlloc(h_RES) failed\n  cudaGetLastError() returned 2: "},
        failure_case{"device_alloc", with([](vorn_layer_overrides& o) { o.fail_device_alloc_after = 0; }), 1,
                     "ERROR: cudaMalloc(d_RES) failed\n  cudaGetLastError() returned 2: "}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

}  // namespace
