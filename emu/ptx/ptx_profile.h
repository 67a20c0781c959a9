// The dynamic counts' collection: each launch adds its per-instruction lane
// counts, summed by class, to the kernel's totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ptx_program.h"

namespace emu {

bool profile_enabled();
// Adds lane counts (per instruction of prog), launches and threads to prog's kernel.
void add_counts(const Program& prog, const std::vector<std::uint64_t>& lane_counts, std::uint64_t launches,
                std::uint64_t threads);

// The lanes that executed each instruction of kernel, over every launch so far.
std::vector<std::uint64_t> instruction_counts(const std::string& kernel);

}  // namespace emu
