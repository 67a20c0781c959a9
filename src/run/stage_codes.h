// What a stage returns in place of its factor count when it did not run to a result that
// was recorded: values no factor count reaches.
#pragma once

#define TF_CUDA_FAILED 1000000001
#define TF_QUIT_REQUESTED 1000000002
// The stage's result could not be recorded; its work-file line must stay.
#define TF_RESULT_NOT_RECORDED 1000000003
#define TF_STAGE_SKIPPED 1000000004
