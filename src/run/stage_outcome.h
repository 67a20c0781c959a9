// How a stage ended, as the stage runner returns it to the loop over the
// work file's assignments.
#pragma once

enum class stage_end {
  finished,      // searched (or found already recorded) and its result recorded: `factors` holds
  stopped,       // a stop was requested: the stage is unfinished and its checkpoint stays
  cuda_failed,   // a CUDA call failed
  not_recorded,  // a factor or the result line did not reach the results file: the work file keeps the stage
  skipped,       // every kernel that covers the stage is disabled: nothing was searched or written
  no_kernel,     // no kernel covers the stage at all
  bad_record,    // a check record failed its re-check: the GPU's results cannot be trusted
};

struct stage_outcome_t {
  stage_end end;
  int factors;  // the factors of a finished stage
};
