// The PTX of a fatbinary: what __cudaRegisterFatBinary receives is nvcc's
// wrapper record, which points at the fatbinary; its PTX entry of the newest
// virtual architecture is what a driver compiles for a GPU newer than the
// binary's machine code, and what the emulator executes.
#pragma once

#include <optional>
#include <string>

namespace emu {

struct FatbinPtx {
  std::string text;
  unsigned arch = 0;  // the virtual architecture, e.g. 75 for compute_75
};

// Nothing, with *error set, when the wrapper or the fatbinary is malformed,
// holds no PTX, or holds only compressed PTX (the emulated build asks nvcc
// for none: --compress-mode=none).
std::optional<FatbinPtx> ptx_of_fatbin(const void* wrapper, std::string* error);

}  // namespace emu
