// What the emulated runtime's entry points share: one lock (the runtime is
// thread-safe; a launch runs whole under it), the memory table, the error
// state, the versions it reports and the launch seed.
#pragma once

#include <cuda_runtime_api.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "device_memory.h"

namespace emu {

struct RuntimeState {
  std::mutex lock;
  DeviceMemory memory;
  // A kernel fault corrupts the context: every later call fails with it.
  std::atomic<cudaError_t> sticky{cudaSuccess};
  int device = 0;
  std::uint64_t launches = 0;
};

RuntimeState& state();

// Records a failure as the calling thread's last error and returns it.
cudaError_t fail(cudaError_t error);
// The sticky error (recorded as the last error) or cudaSuccess; the caller holds the lock.
cudaError_t sticky_error();
// cudaGetLastError's and cudaPeekAtLastError's view of the calling thread's error.
cudaError_t take_last_error();
cudaError_t peek_last_error();

// The versions reported: the toolkit's that built the library, unless the
// test controls VORN_EMU_RUNTIME_VERSION / VORN_EMU_DRIVER_VERSION say otherwise.
int runtime_version();
int driver_version();

// The seed of the n-th launch, from VORN_EMU_SEED (1 when unset).
std::uint64_t launch_seed(std::uint64_t n);

}  // namespace emu
