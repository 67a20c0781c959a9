// Whether a stage's result is already recorded: a run that appended it and
// then could not rewrite the work file (or was killed in between) leaves the
// stage's line in the work file, and its next run must not record it twice.
#pragma once

#include <cstdint>

#include "run/mystuff.h"

// True when the last stage result line of results.txt is this stage's (the
// number, the k range k_lo ... k_hi, the program and kernel) and, with
// results.jsonl on, the last line there is this stage's too; *factors is then
// the count that line gives. Only the files' ends are read.
bool stage_already_recorded(const mystuff_t* mystuff, uint64_t k_lo, uint64_t k_hi, int* factors);
