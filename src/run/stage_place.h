// The current stage's place in the work file and the sums over the stages
// after it, read from the work file at the stage's start for the estimates of
// time left.
#pragma once

#include "run/mystuff.h"

void place_stage(mystuff_t* mystuff);
