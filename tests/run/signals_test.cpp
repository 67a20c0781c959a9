// The stop-signal handler and the timers, in child processes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "harness.h"
#include "run/mystuff.h"
#include "run/signals.h"
#include "run/timer.h"

namespace {

// One child run: the signals are raised in order, and both the exit status and the complete output
// must match exactly.
struct signal_case {
  const char* name;
  int print_mode;
  std::vector<int> signals;
  int status;
  std::string output;
};
void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class Signals : public ::testing::TestWithParam<signal_case> {};

TEST_P(Signals, CountMessagesAndExit) {
  const signal_case& c = GetParam();
  std::string dir = make_scratch_dir();
  run_result r = run_in_child(dir, [&] {
    static mystuff_t mystuff;
    mystuff_init(&mystuff);
    // Set after mystuff_init, so the initialisation cannot overwrite it.
    mystuff.settings.print_mode = c.print_mode;
    register_signal_handler(&mystuff);
    // raise returns only after the handler has returned, so each signal sees the count left by the
    // one before. In the cases with two signals the second ends the child with status 1, which is
    // why their expected output has no quit_requests line.
    for (int sig : c.signals) raise(sig);
    // Still running: report the count the main flow sees.
    std::printf("quit_requests=%d\n", (int)mystuff.quit_requests);
    return 0;
  });
  remove_tree(dir);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.output);
}

// The first signal prints this notice in both print modes.
const char* const kNotice =
    "vorn will exit once the current class is finished.\n"
    "press ^C again to exit immediately\n";

// Print mode 1 puts a line break before each message, as compact_mode shows twice; print mode 0
// puts none.
INSTANTIATE_TEST_SUITE_P(
    Cases, Signals,
    ::testing::Values(
        signal_case{
            "sigint", 0, {SIGINT}, 0, std::string("received signal \"SIGINT\"\n") + kNotice + "quit_requests=1\n"},
        signal_case{
            "sigterm", 0, {SIGTERM}, 0, std::string("received signal \"SIGTERM\"\n") + kNotice + "quit_requests=1\n"},
        // A closed terminal or a logout.
        signal_case{
            "sighup", 0, {SIGHUP}, 0, std::string("received signal \"SIGHUP\"\n") + kNotice + "quit_requests=1\n"},
        signal_case{"sighup_then_sigterm",
                    0,
                    {SIGHUP, SIGTERM},
                    1,
                    std::string("received signal \"SIGHUP\"\n") + kNotice + "vorn will exit NOW!\n"},
        signal_case{"sigterm_then_sigint",
                    0,
                    {SIGTERM, SIGINT},
                    1,
                    std::string("received signal \"SIGTERM\"\n") + kNotice + "vorn will exit NOW!\n"},
        signal_case{"compact_mode",
                    1,
                    {SIGINT, SIGINT},
                    1,
                    std::string("\nreceived signal \"SIGINT\"\n") + kNotice + "\nvorn will exit NOW!\n"}),
    [](const ::testing::TestParamInfo<signal_case>& info) { return std::string(info.param.name); });

TEST(Timer, MeasuresMicroseconds) {
  struct timeval t;
  timer_init(&t);
  // 20 million nanoseconds are 20 ms, the lower bound of 20000 microseconds below. The upper bound
  // of 5 seconds leaves room for a busy machine.
  struct timespec pause = {0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  uint64_t us = timer_diff(&t);
  EXPECT_GE(us, 20000u);
  EXPECT_LT(us, 5000000u);
  // A timer in the future reads as a huge unsigned interval.
  t.tv_sec += 100;
  // The start now lies almost 100 seconds ahead, so the difference is about -100000000
  // microseconds. As an unsigned 64-bit number that is roughly 2^64 - 10^8, far above 2^60.
  EXPECT_GT(timer_diff(&t), (uint64_t)1 << 60);
}

}  // namespace
