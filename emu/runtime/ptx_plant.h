// A test control that plants a fault in the PTX a module loads, so that a test
// can show a run catching a fault of the code the GPU runs without rebuilding:
//
//   VORN_EMU_PLANT="KERNEL|MATCH|REPLACEMENT|first"   (or "...|all")
//
// In the kernels whose name contains KERNEL ("*": every kernel), the first
// line (or every line) matching the regular expression MATCH is rewritten by
// REPLACEMENT ($1 ... its groups, \n a line break). Each module it changed is
// reported on stderr as "vorn-emu: planted ..."; a malformed value ends the
// process with a message. Several plants go on lines of their own.
#pragma once

#include <string>
#include <vector>

namespace emu {

struct Plant {
  std::string kernel, match, replacement;
  bool all = false;
};

// The plants of the environment, in order; none when it has none.
std::vector<Plant> plants_of_environment();
// Rewrites text; the number of lines changed.
int apply_plant(const Plant& plant, std::string* text);

}  // namespace emu
