// The self-test of -st and -st2: every factoring kernel through the real
// per-class path (sieve, launch, host re-check of the check record) on classes
// with known answers, reported one line per kernel. Writes no file.
#pragma once

#include "run/mystuff.h"

// -st: a short set that runs in seconds on the CPU; -st2: a longer one.
enum selftest_level_t { SELFTEST_SHORT = 1, SELFTEST_LONG = 2 };

// Runs the self-test on the started device, with the result buffers of
// `mystuff` and its verbosity; the sieve settings are the self-test's own.
// Returns the exit status: 0 when every test of every kernel passed, else 1.
int run_selftest(mystuff_t* mystuff, selftest_level_t level);
