// The run's settings: what vorn.ini sets (read_config) and the files a run
// writes. Plain data, read once at start-up.
#pragma once

#include <climits>
#include <cstdint>

// The results file of every run, in its working directory (a merge reads the parts' ones).
#define RESULTS_FILE "results.txt"

struct settings_t {
  char work_file[PATH_MAX];  // a WorkFile path is read whole or refused
  char results_file[51];
  char results_json_file[51];  // machine-readable results, one checked JSON object per line
  int results_json;            // 1: results_json_file is written
  int checkpoints;
  int checkpoint_delay;
  int stages;  // 1: one bit level at a time
  int stop_after_factor;
  int print_mode;
  int time_stamp_in_results;
  char progress_format[256];
  char progress_header[256];
  uint64_t disabled_kernels;  // bit i: row i of the kernel table is not chosen (DisabledKernels)
  char v5_user_id[51];
  char computer_id[51];
};
