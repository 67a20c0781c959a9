// One stage (one bit level) of an assignment: the k range, the kernel, resuming
// from a checkpoint, the walk over the classes, the stop rules, the result line
// and the time report.
#pragma once

#include "mystuff.h"

// The number of factors found in the stage, or TF_CUDA_FAILED, or
// TF_QUIT_REQUESTED (the stage is unfinished and its checkpoint stays).
int tf(mystuff_t* mystuff);
