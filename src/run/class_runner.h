// One class of a stage on the GPU, window by window: sieve, clear the excess,
// factoring kernel, check record, then the progress line and the factors.
#pragma once

#include <chrono>
#include <cstdint>

#include "run/mystuff.h"

// Re-checks the check record of a launch (word RES_CHECK of d_RES is non-zero)
// on behalf of run_class_windows; false stops the class there (a record that
// failed, reported).
typedef bool (*record_check_t)(mystuff_t* mystuff, void* context);

// When a class may end before its last window: at a window boundary, once
// mystuff->quit_requests is raised or the steady clock has reached `due` (the
// time a checkpoint is due).
struct class_stop_t {
  std::chrono::steady_clock::time_point due;
};

// How the windows of a class ended.
enum class class_failure {
  none,
  bad_record,  // a check record failed its re-check (reported): the GPU's results cannot be trusted
  no_kernel,   // no kernel serves the stage (mystuff->kernel null and the table has none; reported)
};
struct class_end_t {
  uint64_t k_left;  // the first k left untested, 0: none
  class_failure failure;
};

// The work of a class without its reports: window by window the sieve, the
// excess clearing, the launch of mystuff->kernel (the table's choice when it is
// null) and, within the validation budget, the re-check of each check record by
// `check` (null: validate_exponentiation). Leaves the words below
// RES_ENTRIES_END of the result buffer in h_RES (the factors of the windows
// run) and sets blocks_launched and class_ms. k_left is 0 when the class ended;
// with `stop` it can instead end at a window boundary with k_left the first k
// of the class it left untested (never 0): the class from that k is the rest
// of the class.
class_end_t run_class_windows(uint64_t k_base, uint64_t k_max, mystuff_t* mystuff, record_check_t check, void* context,
                              const class_stop_t* stop = nullptr);

// Tests every k = k_base + 4620*i <= k_max that survives the sieve; returns the
// number of factors found in the class, with mystuff->kernel (any of the 51).
int run_class(uint64_t k_base, uint64_t k_max, mystuff_t* mystuff);

// Prints the factors that the entry words of h_RES hold after a class (see
// result_layout.h): up to ten entries that lie wholly within them, then a line
// for those not shown. Returns the class's factor count.
int print_class_factors(mystuff_t* mystuff);
