// The checks before the first stage: that the work file is a regular file, that
// vorn can create, write, sync and rename a file in every directory it writes
// to, and that it can append to the results file. Found out now, not after a
// bit level that may take days.
#pragma once

#include "files/settings.h"

// 0 when vorn can record its work; otherwise 1, after an ERROR that names the
// file and the reason.
int preflight_check(const settings_t& settings);
