// The CUDA runtime calls on the CPU device layer: versions, the one device (the
// CPU), memory, copies and the per-thread error state. Allocations that the
// machine cannot give fail with the out-of-memory error instead of aborting.
#include <sys/sysinfo.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "device/block_limits.h"
#include "device/layer_exec.h"
#include "device/layer_runtime.h"
#include "device/test_controls.h"

namespace {

// The latest failure of this host thread stays here across later successful calls, because
// set_error ignores cudaSuccess; cudaGetLastError is what clears it.
constinit thread_local cudaError_t last_error = cudaSuccess;

// Guards overrides only. The two allocation counters are atomics, so an allocation can count
// itself without taking this lock.
std::mutex overrides_mutex;
vorn_layer_overrides overrides;
// Allocations that still succeed before one fails; a negative value means no failure is pending.
std::atomic<long> device_allocs_left{-1};
std::atomic<long> host_allocs_left{-1};

// Fresh allocations are filled with this, so code that relies on device memory
// starting as zero fails in tests as it would on a GPU.
constexpr unsigned char garbage_byte = 0xA5;

// Returns a copy, so callers read a consistent set of values after the lock is released.
vorn_layer_overrides current_overrides() {
  std::lock_guard<std::mutex> lock(overrides_mutex);
  return overrides;
}

// true when this allocation is the injected failure.
bool take_injected_failure(std::atomic<long>& left) {
  long n = left.load();
  // Starting from 2, three calls claim 2, 1 and 0: the first two return false, the third returns
  // true and leaves -1, so the failure happens once. A failed exchange reloads n, so two threads
  // cannot claim the same count and the sign is tested again.
  while (n >= 0) {
    if (left.compare_exchange_weak(n, n - 1)) return n == 0;
  }
  return false;
}

size_t machine_memory() {
  struct sysinfo info;
  // Without a reading, assume 1 TiB, so that the size check in layer_alloc leaves ordinary
  // requests to malloc.
  if (sysinfo(&info) != 0) return (size_t)1 << 40;
  // sysinfo counts in units of mem_unit bytes; widening before the product keeps it from
  // overflowing 32 bits.
  return (size_t)info.totalram * info.mem_unit + (size_t)info.totalswap * info.mem_unit;
}

// Refuses sizes beyond the machine's memory before asking malloc, which under
// AddressSanitizer would abort instead of returning null.
void* layer_alloc(size_t size) {
  if (size > machine_memory()) return nullptr;
  // malloc(0) may return null, which the callers would report as out of memory; asking for one
  // byte gives an empty allocation a pointer that can be freed.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p) std::memset(p, garbage_byte, size);
  return p;
}

int clock_rate_khz() {
  // This file already holds kHz. Where it is absent or unreadable, /proc/cpuinfo is tried next.
  if (FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r")) {
    long khz = 0;
    int n = std::fscanf(f, "%ld", &khz);
    std::fclose(f);
    if (n == 1 && khz > 0) return (int)khz;
  }
  if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
    char line[256];
    double mhz = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "cpu MHz", 7) == 0) {
        const char* colon = std::strchr(line, ':');
        // The first line that parses is enough; later processors are not read.
        if (colon && std::sscanf(colon + 1, "%lf", &mhz) == 1) break;
      }
    }
    std::fclose(f);
    // The value is in MHz, so 2400.5 becomes 2400500 kHz.
    if (mhz > 0) return (int)std::lround(mhz * 1000.0);
  }
  // Zero stands for a clock rate that neither source gave.
  return 0;
}

}  // namespace

namespace vorn_layer {
// Handing the error back lets a call record and return it in one statement.
cudaError_t set_error(cudaError_t error) {
  if (error != cudaSuccess) last_error = error;
  return error;
}
int max_threads_per_block() { return current_overrides().max_threads_per_block; }
}  // namespace vorn_layer

using vorn_layer::set_error;

// Rearms both failure counters even when the new values equal the old ones, so counting starts
// afresh with each call.
void vorn_layer_set_overrides(const vorn_layer_overrides& o) {
  std::lock_guard<std::mutex> lock(overrides_mutex);
  overrides = o;
  device_allocs_left = o.fail_device_alloc_after;
  host_allocs_left = o.fail_host_alloc_after;
}

void vorn_layer_reset_overrides() { vorn_layer_set_overrides(vorn_layer_overrides{}); }

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorInvalidDeviceFunction: return "invalid device function";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorLaunchOutOfResources: return "too many resources requested for launch";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    case cudaErrorUnknown: return "unknown error";
  }
  // Reached by values outside the enumerators above, which a cast can produce.
  return "unrecognized error code";
}

cudaError_t cudaGetLastError() {
  cudaError_t e = last_error;
  last_error = cudaSuccess;
  return e;
}

// Unlike cudaGetLastError, leaves the error in place for the next reader.
cudaError_t cudaPeekAtLastError() { return last_error; }

cudaError_t cudaRuntimeGetVersion(int* version) {
  if (!version) return set_error(cudaErrorInvalidValue);
  *version = current_overrides().runtime_version;
  return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version) {
  if (!version) return set_error(cudaErrorInvalidValue);
  *version = current_overrides().driver_version;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
  if (!count) return set_error(cudaErrorInvalidValue);
  *count = 1;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  if (device != 0) return set_error(cudaErrorInvalidDevice);
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (!prop) return set_error(cudaErrorInvalidValue);
  if (device != 0) return set_error(cudaErrorInvalidDevice);
  // One snapshot, so the thread limit and the major and minor numbers below come from the same set
  // of overrides.
  const vorn_layer_overrides o = current_overrides();
  const int workers = vorn_layer_workers();
  std::memset(prop, 0, sizeof *prop);
  std::snprintf(prop->name, sizeof prop->name, "CPU device layer (%d worker threads)", workers);
  // The same figure layer_alloc uses as its upper limit for a single request.
  prop->totalGlobalMem = machine_memory();
  prop->sharedMemPerBlock = shared_bytes_per_block;
  prop->regsPerBlock = 65536;
  prop->warpSize = 32;
  prop->maxThreadsPerBlock = o.max_threads_per_block;
  prop->maxThreadsDim[0] = 1024;
  prop->maxThreadsDim[1] = 1024;
  prop->maxThreadsDim[2] = 64;
  prop->maxGridSize[0] = 2147483647;
  prop->maxGridSize[1] = 65535;
  prop->maxGridSize[2] = 65535;
  prop->clockRate = clock_rate_khz();
  prop->totalConstMem = 65536;
  prop->major = o.cc_major;
  prop->minor = o.cc_minor;
  prop->multiProcessorCount = workers;
  prop->maxThreadsPerMultiProcessor = 1024;
  return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int) { return cudaSuccess; }
cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache) { return cudaSuccess; }
// Launches return when their grid has finished, so there is nothing to wait for.
cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }
// The result is nulled before anything can fail, so a failed call never leaves the caller an old
// pointer. A null ptr is rejected before the injected failure is counted and so does not use up a
// count.
cudaError_t cudaMalloc(void** ptr, size_t size) {
  if (!ptr) return set_error(cudaErrorInvalidValue);
  *ptr = nullptr;
  if (take_injected_failure(device_allocs_left)) return set_error(cudaErrorMemoryAllocation);
  void* p = layer_alloc(size);
  if (!p) return set_error(cudaErrorMemoryAllocation);
  *ptr = p;
  return cudaSuccess;
}

// Null is accepted, as free ignores it.
cudaError_t cudaFree(void* ptr) {
  std::free(ptr);
  return cudaSuccess;
}

// Follows the steps of cudaMalloc but counts against its own failure counter, so tests can fail
// host and device allocations separately. The flags have no effect.
cudaError_t cudaHostAlloc(void** ptr, size_t size, unsigned int) {
  if (!ptr) return set_error(cudaErrorInvalidValue);
  *ptr = nullptr;
  if (take_injected_failure(host_allocs_left)) return set_error(cudaErrorMemoryAllocation);
  void* p = layer_alloc(size);
  if (!p) return set_error(cudaErrorMemoryAllocation);
  *ptr = p;
  return cudaSuccess;
}

cudaError_t cudaFreeHost(void* ptr) {
  std::free(ptr);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  // The unsigned cast turns negative values into large ones, so one comparison rejects both ends.
  // The kind is only validated; it does not change how the copy is made.
  if ((unsigned)kind > (unsigned)cudaMemcpyDefault) return set_error(cudaErrorInvalidMemcpyDirection);
  // Tested before the pointers, so an empty copy succeeds even with null ones, but after the kind,
  // which must be valid even then.
  if (count == 0) return cudaSuccess;
  if (!dst || !src) return set_error(cudaErrorInvalidValue);
  // memmove permits overlapping ranges, which can occur here since host and device memory are one
  // address space.
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* ptr, int value, size_t count) {
  if (count == 0) return cudaSuccess;
  if (!ptr) return set_error(cudaErrorInvalidValue);
  // Only the low byte of value is stored: 0x1FF fills with 0xFF.
  std::memset(ptr, value, count);
  return cudaSuccess;
}
