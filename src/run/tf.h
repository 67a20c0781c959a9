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
// written). Ends the process when no kernel at all covers the stage.
int tf(mystuff_t* mystuff);

// Whether a kernel that DisabledKernels leaves covers the stage up to bit_max_stage.
bool stage_has_enabled_kernel(const mystuff_t* mystuff, int fermat, unsigned exponent, int bit_max_stage);

// The message of a stage that no enabled kernel covers, naming the disabled
// kernels that would have run it.
void print_stage_skipped(const mystuff_t* mystuff, int fermat, unsigned exponent, int bit_max_stage);
