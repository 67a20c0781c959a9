// The GPU the emulated runtime pretends to be, chosen by VORN_EMU_DEVICE: the
// figures a program reads from cudaGetDeviceProperties and the limits a launch
// is checked against.
#pragma once

#include <cstddef>

namespace emu {

struct DeviceModel {
  const char* key;   // the value of VORN_EMU_DEVICE that picks it
  const char* name;  // as the driver reports it
  int major, minor;
  int multiprocessors;
  int clock_khz;
  int memory_clock_khz;
  int memory_bus_width;
  std::size_t global_memory;
  std::size_t shared_per_block;        // without opting in
  std::size_t shared_per_block_optin;  // the most a kernel may opt in to
  std::size_t shared_per_multiprocessor;
  int threads_per_multiprocessor;
  int blocks_per_multiprocessor;
  int l2_cache;
};

// The limits every model shares.
inline constexpr int kMaxThreadsPerBlock = 1024;
inline constexpr int kMaxBlockDim[3] = {1024, 1024, 64};
inline constexpr unsigned kMaxGridDim[3] = {2147483647u, 65535u, 65535u};
inline constexpr int kWarpSize = 32;
inline constexpr std::size_t kConstantMemory = 65536;
inline constexpr int kRegistersPerBlock = 65536;

// The model VORN_EMU_DEVICE names (the first of the table when unset); a name
// the table lacks ends the process with a message listing the known ones.
const DeviceModel& device_model();

// Every model, for tests and the message.
const DeviceModel* device_models(std::size_t* count);

}  // namespace emu
