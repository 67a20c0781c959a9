// The runtime calls of the emulated device: versions, the one device of the
// model, memory and copies, errors. Each checks its arguments as the runtime
// documents and fails with the runtime's error; after a kernel fault every
// call that needs the device fails with the sticky error.
#include <cuda_runtime_api.h>

#include <cstring>

#include "device_model.h"
#include "runtime_state.h"

using emu::fail;
using emu::RegionKind;
using emu::state;

namespace {

using Guard = std::lock_guard<std::mutex>;

// Answers the queries and memory calls of a program that sees one device, ordinal 0. The memory
// calls check what they can without shared state, take state().lock, return the sticky error if
// one is set, and then work on state().memory. Device memory is addressable by the host here, so
// copies and fills are plain memmove and memset, followed by mark_written for device ranges.
// Failures pass through fail, which sets the calling thread's last error; version and property
// queries ignore the sticky error.
bool valid_device(int device) { return device == 0; }

}  // namespace

extern "C" {

// The sticky error wins and is never cleared, so repeated calls keep returning it. Otherwise the
// thread's own error is returned and reset to cudaSuccess. The sticky value is atomic, so no lock
// is needed.
cudaError_t cudaGetLastError() {
  const cudaError_t sticky = state().sticky.load();
  return sticky != cudaSuccess ? sticky : emu::take_last_error();
}

// Same choice as cudaGetLastError, but the thread's error stays in place for the next call.
cudaError_t cudaPeekAtLastError() {
  const cudaError_t sticky = state().sticky.load();
  return sticky != cudaSuccess ? sticky : emu::peek_last_error();
}

cudaError_t cudaRuntimeGetVersion(int* version) {
  if (!version) return fail(cudaErrorInvalidValue);
  *version = emu::runtime_version();
  return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version) {
  if (!version) return fail(cudaErrorInvalidValue);
  *version = emu::driver_version();
  return cudaSuccess;
}

// device_model() is called for its side effect alone: an unknown VORN_EMU_DEVICE ends the process
// here, even if the program asks for nothing more than the count.
cudaError_t cudaGetDeviceCount(int* count) {
  if (!count) return fail(cudaErrorInvalidValue);
  (void)emu::device_model();
  *count = 1;
  return cudaSuccess;
}

// The ordinal is checked before the sticky error, so a wrong one gives cudaErrorInvalidDevice even
// after a fault. A valid one is stored even when the sticky error is then returned.
cudaError_t cudaSetDevice(int device) {
  Guard g(state().lock);
  if (!valid_device(device)) return fail(cudaErrorInvalidDevice);
  state().device = device;
  return emu::sticky_error();
}

cudaError_t cudaGetDevice(int* device) {
  if (!device) return fail(cudaErrorInvalidValue);
  Guard g(state().lock);
  *device = state().device;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (!prop) return fail(cudaErrorInvalidValue);
  if (!valid_device(device)) return fail(cudaErrorInvalidDevice);
  const emu::DeviceModel& m = emu::device_model();
  // Fields not set below read as zero, and the name depends on this too.
  std::memset(prop, 0, sizeof *prop);
  // Copies at most one byte less than the array holds. strncpy adds no terminator to a name that
  // fills that space, so the last byte keeps its zero from the memset.
  std::strncpy(prop->name, m.name, sizeof prop->name - 1);
  prop->totalGlobalMem = m.global_memory;
  prop->sharedMemPerBlock = m.shared_per_block;
  prop->regsPerBlock = emu::kRegistersPerBlock;
  prop->warpSize = emu::kWarpSize;
  prop->memPitch = 2147483647;
  prop->maxThreadsPerBlock = emu::kMaxThreadsPerBlock;
  for (int i = 0; i < 3; i++) {
    prop->maxThreadsDim[i] = emu::kMaxBlockDim[i];
    // The largest limit, 2147483647, is exactly the largest 32-bit int, so the cast loses nothing.
    prop->maxGridSize[i] = static_cast<int>(emu::kMaxGridDim[i]);
  }
  prop->totalConstMem = emu::kConstantMemory;
  prop->major = m.major;
  prop->minor = m.minor;
  prop->textureAlignment = 512;
  prop->texturePitchAlignment = 32;
  prop->multiProcessorCount = m.multiprocessors;
  prop->canMapHostMemory = 1;
  prop->concurrentKernels = 1;
  prop->asyncEngineCount = 2;
  prop->unifiedAddressing = 1;
  prop->memoryBusWidth = m.memory_bus_width;
  prop->l2CacheSize = m.l2_cache;
  prop->maxThreadsPerMultiProcessor = m.threads_per_multiprocessor;
  prop->globalL1CacheSupported = 1;
  prop->localL1CacheSupported = 1;
  prop->sharedMemPerMultiprocessor = m.shared_per_multiprocessor;
  prop->regsPerMultiprocessor = 65536;
  prop->managedMemory = 1;
  prop->sharedMemPerBlockOptin = m.shared_per_block_optin;
  prop->maxBlocksPerMultiProcessor = m.blocks_per_multiprocessor;
  prop->reservedSharedMemPerBlock = 1024;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  if (!value) return fail(cudaErrorInvalidValue);
  if (!valid_device(device)) return fail(cudaErrorInvalidDevice);
  const emu::DeviceModel& m = emu::device_model();
  switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: *value = emu::kMaxThreadsPerBlock; break;
    case cudaDevAttrMaxBlockDimX: *value = emu::kMaxBlockDim[0]; break;
    case cudaDevAttrMaxBlockDimY: *value = emu::kMaxBlockDim[1]; break;
    case cudaDevAttrMaxBlockDimZ: *value = emu::kMaxBlockDim[2]; break;
    case cudaDevAttrMaxGridDimX: *value = static_cast<int>(emu::kMaxGridDim[0]); break;
    case cudaDevAttrMaxGridDimY: *value = static_cast<int>(emu::kMaxGridDim[1]); break;
    case cudaDevAttrMaxGridDimZ: *value = static_cast<int>(emu::kMaxGridDim[2]); break;
    // The attribute interface returns an int, whereas the model and cudaDeviceProp hold sizes as
    // size_t, hence the casts on the memory sizes.
    case cudaDevAttrMaxSharedMemoryPerBlock: *value = static_cast<int>(m.shared_per_block); break;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin: *value = static_cast<int>(m.shared_per_block_optin); break;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor: *value = static_cast<int>(m.shared_per_multiprocessor); break;
    case cudaDevAttrWarpSize: *value = emu::kWarpSize; break;
    case cudaDevAttrMultiProcessorCount: *value = m.multiprocessors; break;
    case cudaDevAttrClockRate: *value = m.clock_khz; break;
    case cudaDevAttrMemoryClockRate: *value = m.memory_clock_khz; break;
    case cudaDevAttrComputeCapabilityMajor: *value = m.major; break;
    case cudaDevAttrComputeCapabilityMinor: *value = m.minor; break;
    case cudaDevAttrMaxThreadsPerMultiProcessor: *value = m.threads_per_multiprocessor; break;
    // An attribute without a case fails and leaves *value untouched.
    default: return fail(cudaErrorInvalidValue);
  }
  return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
  constexpr unsigned known = cudaDeviceScheduleMask | cudaDeviceMapHost | cudaDeviceLmemResizeToMax;
  // Any bit outside the known set is refused. Accepted flags are not stored and change nothing in
  // the emulation.
  if (flags & ~known) return fail(cudaErrorInvalidValue);
  // Spin is 1 and yield is 2, so schedule bits of 3 ask for both at once and are refused.
  if ((flags & cudaDeviceScheduleMask) == (cudaDeviceScheduleSpin | cudaDeviceScheduleYield))
    return fail(cudaErrorInvalidValue);
  Guard g(state().lock);
  return emu::sticky_error();
}

// The setting is checked and then dropped; a valid one only reports the sticky error.
cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache config) {
  switch (config) {
    case cudaFuncCachePreferNone:
    case cudaFuncCachePreferShared:
    case cudaFuncCachePreferL1:
    case cudaFuncCachePreferEqual: break;
    default: return fail(cudaErrorInvalidValue);
  }
  Guard g(state().lock);
  return emu::sticky_error();
}

// Launches run whole when they are made; a fault they found is the sticky error.
cudaError_t cudaDeviceSynchronize() {
  // A launch holds this lock while it runs, so taking it waits for a kernel started by another
  // thread, whose fault is then seen below.
  Guard g(state().lock);
  return emu::sticky_error();
}

cudaError_t cudaMalloc(void** ptr, size_t size) {
  if (!ptr) return fail(cudaErrorInvalidValue);
  Guard g(state().lock);
  if (cudaError_t e = emu::sticky_error()) return e;
  // Zero bytes succeed with a null pointer, which cudaFree accepts in turn. The allocator is not
  // asked.
  if (size == 0) {
    *ptr = nullptr;
    return cudaSuccess;
  }
  void* p = state().memory.allocate(size, RegionKind::device);
  if (!p) return fail(cudaErrorMemoryAllocation);
  *ptr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* ptr) {
  Guard g(state().lock);
  // Comes before the null test, so after a fault even freeing null returns the sticky error.
  if (cudaError_t e = emu::sticky_error()) return e;
  if (!ptr) return cudaSuccess;
  if (!state().memory.release(ptr, RegionKind::device)) return fail(cudaErrorInvalidValue);
  return cudaSuccess;
}

cudaError_t cudaHostAlloc(void** ptr, size_t size, unsigned int flags) {
  constexpr unsigned known = cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined;
  // The flags are only checked: they are not passed to the allocator, so every accepted
  // combination gives the same kind of memory.
  if (!ptr || (flags & ~known)) return fail(cudaErrorInvalidValue);
  Guard g(state().lock);
  if (cudaError_t e = emu::sticky_error()) return e;
  void* p = state().memory.allocate(size, RegionKind::host);
  if (!p) return fail(cudaErrorMemoryAllocation);
  *ptr = p;
  return cudaSuccess;
}

cudaError_t cudaMallocHost(void** ptr, size_t size) { return cudaHostAlloc(ptr, size, cudaHostAllocDefault); }

cudaError_t cudaFreeHost(void* ptr) {
  Guard g(state().lock);
  if (cudaError_t e = emu::sticky_error()) return e;
  if (!ptr) return cudaSuccess;
  if (!state().memory.release(ptr, RegionKind::host)) return fail(cudaErrorInvalidValue);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  // The unsigned cast lets one comparison catch both ends: a kind of -1 becomes 4294967295, far
  // above cudaMemcpyDefault, the highest kind.
  if (static_cast<unsigned>(kind) > static_cast<unsigned>(cudaMemcpyDefault))
    return fail(cudaErrorInvalidMemcpyDirection);
  Guard g(state().lock);
  if (cudaError_t e = emu::sticky_error()) return e;
  // Tested before the pointers, so an empty copy succeeds even with null ones.
  if (count == 0) return cudaSuccess;
  if (!dst || !src) return fail(cudaErrorInvalidValue);
  emu::DeviceMemory& mem = state().memory;
  // Each range is classified over its full length, not just its first byte, so a copy that starts
  // in an allocation and runs past its end does not count as device memory.
  const bool dst_device = mem.is_device(dst, count);
  const bool src_device = mem.is_device(src, count);
  // A range that is partly device memory is outside every allocation.
  if ((!dst_device && mem.touches_device(dst, count)) || (!src_device && mem.touches_device(src, count)))
    return fail(cudaErrorInvalidValue);
  bool ok = false;
  // The named direction must agree with where the ranges really lie: cudaMemcpyDeviceToHost with
  // two device ranges is refused. cudaMemcpyDefault takes the direction from the pointers, so any
  // pair that got this far is accepted.
  switch (kind) {
    case cudaMemcpyHostToHost: ok = !dst_device && !src_device; break;
    case cudaMemcpyHostToDevice: ok = dst_device && !src_device; break;
    case cudaMemcpyDeviceToHost: ok = !dst_device && src_device; break;
    case cudaMemcpyDeviceToDevice: ok = dst_device && src_device; break;
    case cudaMemcpyDefault: ok = true; break;
  }
  if (!ok) return fail(cudaErrorInvalidValue);
  // memmove and not memcpy, because source and destination may overlap.
  std::memmove(dst, src, count);
  // The copy goes past the memory table, so the table has to be told which device bytes were
  // written. Host destinations are not reported.
  if (dst_device) mem.mark_written(reinterpret_cast<std::uint64_t>(dst), count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* ptr, int value, size_t count) {
  Guard g(state().lock);
  if (cudaError_t e = emu::sticky_error()) return e;
  if (count == 0) return cudaSuccess;
  if (!ptr || !state().memory.is_device(ptr, count)) return fail(cudaErrorInvalidValue);
  // Only the low byte of value is used: 0x1FF fills the range with 0xFF.
  std::memset(ptr, value, count);
  state().memory.mark_written(reinterpret_cast<std::uint64_t>(ptr), count);
  return cudaSuccess;
}

}  // extern "C"
