// One stage (one bit level) of an assignment: the k range, the kernel, resuming
// from a checkpoint, the walk over the classes, the stop rules, the result line
// and the time report.
#pragma once

#include "run/mystuff.h"
#include "run/stage_outcome.h"

// Runs the stage mystuff->stage with its kernel mystuff->kernel (stage_kernel;
// null: none enabled) and prints what the user must know of how it ended.
stage_outcome_t run_stage(mystuff_t* mystuff);

// The stage's factoring kernel: the first row of the kernel table that covers
// it and that DisabledKernels (bit i: row i) leaves; null when there is none.
const kernel_row_t* stage_kernel(const stage_t& stage, uint64_t disabled_kernels);

// The message of a stage that no enabled kernel covers, naming the disabled
// kernels that would have run it.
void print_stage_skipped(const stage_t& stage, uint64_t disabled_kernels);
