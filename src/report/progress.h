// What the estimates of time left are made from: the stage's place in the work
// file, the clock and the candidates of this run, and the sums over the stages
// that follow the current one. Plain data, so the run-state record stays one.
#pragma once

#include <cstdint>

struct stage_progress_t {
  // The stage's place: stages finished in this run, and the stage's number and
  // the total as the work file stood when it began (0: not known).
  int stages_done;
  int factors_done;  // factors of the stages finished in this run
  int stage_number;
  int stage_count;

  // This run's share of the current stage.
  int classes_before;            // classes done before this run (from a checkpoint)
  int64_t stage_start_unix;      // when the stage began in this run
  int64_t stage_start_ns;        // the same on the steady clock
  int stage_factors;             // factors of the stage so far, those of an earlier run included
  double stage_raw_done;         // raw candidates of its classes in this run
  int64_t last_checkpoint_unix;  // when this run last wrote a checkpoint, 0: never
  double stage_wall_ns;          // the time of its classes in this run

  // Every class of this run (the first of a stage counted by its parts' times,
  // without the one-time set-up before it): wall time, raw candidates, and the sieve's and the
  // kernels' time, the latter divided by the kernel's relative cost so that
  // other kernels can be scaled from it.
  uint64_t classes;
  double wall_ns;
  double raw;
  double sieve_ns;
  double kernel_ns;
  double kernel_unit_ns;
  int64_t last_note_ns;
  uint64_t last_setup_ns;
  uint64_t last_sieve_ns;
  uint64_t last_kernel_ns;

  // The stages after the current one: how many, their raw candidates, and
  // those weighted by their kernel's relative cost.
  int rest_stages;
  double rest_raw;
  double rest_weighted_raw;
  // The current stage as the model sees it (for the estimate before its first class).
  double stage_raw;
  double stage_cost;
};
