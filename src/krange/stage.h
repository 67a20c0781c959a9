// The work on one number between two bit levels, narrowed by k bounds: a
// work-file line's assignment is one (all its bit levels), and so is each stage
// that a run makes of it.
#pragma once

#include <cstdint>

struct stage_t {
  int fermat;  // 0: MM_p, 1: k*2^n+1
  unsigned exponent;
  int bit_min;     // factors from 2^bit_min ...
  int bit_max;     // ... to 2^bit_max
  uint64_t k_min;  // 0: no lower k bound
  uint64_t k_max;  // 0: no upper k bound
};

// The first stage of an assignment: its next bit level alone when the run
// takes one bit level at a time (Stages=1), else all its bit levels.
constexpr stage_t first_stage(const stage_t& assignment, bool one_bit_stages) {
  stage_t stage = assignment;
  if (one_bit_stages && assignment.bit_max - assignment.bit_min > 1) stage.bit_max = assignment.bit_min + 1;
  return stage;
}
