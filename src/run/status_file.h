// Writing vorn.status at a stage's start and end, at every checkpoint and when
// the run ends. It replaces the file in one step (temporary file, sync,
// rename), so a reader always finds a whole object.
#pragma once

#include "run/mystuff.h"

// `state` is "running", "stopping", "stopped" or "finished"; `in_stage` says
// whether the record's stage fields describe a stage.
void status_file_write(const mystuff_t* mystuff, const char* state, bool in_stage);
