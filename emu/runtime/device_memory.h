// Device memory as the emulated runtime tracks it: every live allocation of
// cudaMalloc (with its initcheck shadow), of cudaHostAlloc, and every module
// variable. Device addresses are host addresses. Not locked: the runtime calls
// it under its own lock, and a launch runs whole under that lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ptx/ptx_exec.h"

namespace emu {

enum class RegionKind { device, host, variable };

struct Region {
  void* start = nullptr;  // what the runtime allocated (null for a module variable)
  std::uint64_t base = 0;
  std::size_t size = 0;
  RegionKind kind = RegionKind::device;
  // One flag a byte for device allocations (written by a copy, a memset or a
  // kernel); host memory and module variables count as written.
  std::unique_ptr<std::atomic<unsigned char>[]> written;
};

class DeviceMemory final : public GlobalMemory {
 public:
  ~DeviceMemory() override;

  // Null when the model's memory or the machine's is exhausted. Fresh device
  // memory holds garbage, as a GPU's does.
  void* allocate(std::size_t size, RegionKind kind);
  // False when ptr is no live allocation of that kind.
  bool release(void* ptr, RegionKind kind);
  void add_variable(void* ptr, std::size_t size);

  // The region that holds all of [addr, addr + size), or null.
  const Region* find(std::uint64_t addr, std::size_t size) const;
  bool is_device(const void* ptr, std::size_t size) const;
  // True when some byte of [ptr, ptr + size) is device memory.
  bool touches_device(const void* ptr, std::size_t size) const;

  std::size_t device_bytes_in_use() const { return in_use_; }

  bool accessible(std::uint64_t addr, std::size_t size) const override;
  void mark_written(std::uint64_t addr, std::size_t size) override;
  bool initialised(std::uint64_t addr, std::size_t size) const override;

 private:
  std::vector<std::unique_ptr<Region>> regions_;  // sorted by base
  std::size_t in_use_ = 0;
};

}  // namespace emu
