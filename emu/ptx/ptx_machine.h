// The state of a running block and of its warps, as the interpreter
// (ptx_warp.cpp), the memory instructions (ptx_memory.cpp) and the grid's
// scheduler (ptx_exec.cpp) share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "ptx_program.h"

namespace emu {

// Generic addresses of the shared and local windows: far above every user-space
// host address, so that a generic access finds its state space by range.
constexpr std::uint64_t kSharedWindow = 0xfe00000000000000ull;
constexpr std::uint64_t kLocalWindow = 0xfd00000000000000ull;
constexpr std::uint64_t kWindowSize = 0x0100000000000000ull;

// What the checks remember of one shared byte.
struct SharedByte {
  std::uint32_t written = 0;  // block generation of the last write (initcheck)
  std::uint32_t epoch = 0;    // barrier interval of writer and reader
  std::int32_t writer = -1;   // thread that wrote in that interval, -1 none
  std::int32_t reader = -1;   // thread that read in it, -1 none, -2 several
};

struct Warp {
  std::uint64_t* regs = nullptr;   // slots x 32 lanes
  std::uint32_t* preds = nullptr;  // one lane mask per predicate register
  std::uint64_t cc[32] = {};       // carry flag per lane
  std::uint32_t pc[32] = {};
  std::uint32_t valid = 0;  // lanes that are threads of the block
  std::uint32_t exited = 0;
  std::uint32_t waiting = 0;  // lanes stopped at a barrier
  unsigned index = 0;         // warp number in the block
};

// Per host thread: memory that outlives one block, so that blocks reuse it.
struct Workspace {
  std::vector<std::uint64_t> regs;
  std::vector<std::uint32_t> preds;
  std::vector<std::uint8_t> shared, local;
  std::vector<SharedByte> shadow;
  std::uint32_t generation = 0;            // bumped per block and per barrier interval
  std::vector<std::uint64_t> lane_counts;  // per instruction: lanes that executed it
};

struct Block {
  const Program* prog = nullptr;
  Module* module = nullptr;
  GlobalMemory* memory = nullptr;
  const Launch* launch = nullptr;
  Dim3 ctaid;
  unsigned threads = 0;
  std::uint8_t* shared = nullptr;
  std::size_t shared_size = 0;  // static (aligned to 16) + dynamic
  SharedByte* shadow = nullptr;
  std::uint32_t block_gen = 0, epoch = 0;
  const std::uint8_t* params = nullptr;
  std::uint8_t* local = nullptr;  // threads x local_size
  std::vector<Warp> warps;
  std::uint64_t* lane_counts = nullptr;  // nullptr: no dynamic counts
  std::optional<Fault> fault;
  std::uint64_t order_state = 0;  // the seeded choice of orders in this block

  // Records the first fault of the block; returns false for the caller to stop.
  bool raise(const char* kind, unsigned thread, std::uint32_t pc, const std::string& what);
  std::string thread_name(unsigned thread) const;
};

// Runs warp w until each of its lanes has exited or waits at a barrier; false on a fault.
bool run_warp(Block& b, Warp& w);

// The memory instructions for the lanes of mask (LD, ST, ATOM, RED); false on a fault.
bool exec_memory(Block& b, Warp& w, const Inst& in, std::uint32_t mask, std::uint32_t pc);

// A 64-bit mix of the arguments, for the seeded choices.
inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

}  // namespace emu
