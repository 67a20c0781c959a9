// vorn -check: the work file read as a run would read it, with nothing run and
// no file changed. Each line is listed as accepted (its stages, their k
// ranges, candidates, kernels and the time they would take on this device,
// from a short calibration) or refused with the reason a run would give.
#pragma once

#include "run/mystuff.h"

// The exit status: 0 when every line is accepted, 1 otherwise.
int check_command(mystuff_t* mystuff);
