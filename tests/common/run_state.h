// The run-state record of one stage as a run starts it (mystuff_init's values),
// with the stage and its number's name; a test sets what it is about on top.
#pragma once

#include <cstdio>

#include "run/mystuff.h"

inline void run_state(mystuff_t* m, const stage_t& stage) {
  mystuff_init(m);
  m->stage = stage;
  m->verbosity = 0;
  std::snprintf(m->number_name, sizeof m->number_name, stage.fermat ? "k*2^%u+1" : "MM%u", stage.exponent);
}
