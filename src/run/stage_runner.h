// One stage (one bit level) of an assignment: the k range, the kernel, resuming
// from a checkpoint, the walk over the classes, the stop rules, the result line
// and the time report.
#pragma once

#include "run/mystuff.h"

// The number of factors found in the stage, or TF_CUDA_FAILED, or
// TF_QUIT_REQUESTED (the stage is unfinished and its checkpoint stays), or
// TF_RESULT_NOT_RECORDED (a factor or the result line did not reach the
// results file; the work file must keep the stage), or TF_STAGE_SKIPPED
// (every kernel that covers the stage is disabled; nothing was searched or
// written). mystuff->kernel is the stage's kernel (stage_kernel). Ends the
// process when no kernel at all covers the stage.
int run_stage(mystuff_t* mystuff);

// The stage's factoring kernel: the first row of the kernel table that covers
// it and that DisabledKernels (bit i: row i) leaves; null when there is none.
const kernel_row_t* stage_kernel(const stage_t& stage, uint64_t disabled_kernels);

// The message of a stage that no enabled kernel covers, naming the disabled
// kernels that would have run it.
void print_stage_skipped(const stage_t& stage, uint64_t disabled_kernels);
