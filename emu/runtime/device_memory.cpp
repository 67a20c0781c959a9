// The allocation table: sorted by base address, binary-searched; a program has
// a handful of allocations, a kernel asks about every access.
#include "device_memory.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device_model.h"

namespace emu {
namespace {

// cudaMalloc's alignment.
constexpr std::size_t kAlignment = 256;
// A nonzero fill, so a program that counts on fresh memory being zero reads 0xA5A5A5A5 from a
// 32-bit word instead.
constexpr unsigned char kGarbage = 0xA5;

// totalram counts units of mem_unit bytes, hence the product. If sysinfo fails the answer is 1
// TiB, which leaves allocate a cap of 512 GiB.
std::size_t machine_memory() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return std::size_t{1} << 40;
  return static_cast<std::size_t>(info.totalram) * info.mem_unit;
}

}  // namespace

// Module variables have a null start, which free ignores, so their storage stays with its owner.
DeviceMemory::~DeviceMemory() {
  for (auto& r : regions_) std::free(r->start);
}

void* DeviceMemory::allocate(std::size_t size, RegionKind kind) {
  // An empty request still gets a byte of its own, and so a distinct non-null address, while the
  // region records size 0.
  const std::size_t bytes = size == 0 ? 1 : size;
  // Only device memory counts against the model. The min keeps the unsigned subtraction from
  // wrapping should in_use_ ever exceed the total.
  if (kind == RegionKind::device &&
      bytes > device_model().global_memory - std::min(in_use_, device_model().global_memory))
    return nullptr;
  // Checked before asking: under AddressSanitizer a huge malloc aborts.
  if (bytes > machine_memory() / 2) return nullptr;
  // aligned_alloc wants a multiple of the alignment: 1 byte becomes 256, 257 become 512.
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* p = std::aligned_alloc(kAlignment, rounded);
  if (!p) return nullptr;
  auto r = std::make_unique<Region>();
  r->start = p;
  r->base = reinterpret_cast<std::uint64_t>(p);
  r->size = size;
  r->kind = kind;
  if (kind == RegionKind::device) {
    std::memset(p, kGarbage, rounded);
    // Host regions keep written null, which initialised takes as wholly written.
    r->written = std::make_unique<std::atomic<unsigned char>[]>(bytes);
    for (std::size_t i = 0; i < bytes; i++) r->written[i].store(0, std::memory_order_relaxed);
    // The requested size, not the rounded one; release must subtract the same figure.
    in_use_ += size;
  }
  auto at = std::upper_bound(regions_.begin(), regions_.end(), r->base,
                             [](std::uint64_t a, const std::unique_ptr<Region>& b) { return a < b->base; });
  regions_.insert(at, std::move(r));
  return p;
}

bool DeviceMemory::release(void* ptr, RegionKind kind) {
  const auto base = reinterpret_cast<std::uint64_t>(ptr);
  // Only the exact base with the matching kind will do: a pointer into the middle of an allocation
  // is refused.
  auto at = std::find_if(regions_.begin(), regions_.end(),
                         [&](const std::unique_ptr<Region>& r) { return r->base == base && r->kind == kind; });
  if (at == regions_.end()) return false;
  if (kind == RegionKind::device) in_use_ -= (*at)->size;
  std::free(ptr);
  regions_.erase(at);
  return true;
}

void DeviceMemory::add_variable(void* ptr, std::size_t size) {
  // Registering a variable again changes nothing, so no duplicate base enters the table.
  if (find(reinterpret_cast<std::uint64_t>(ptr), size)) return;
  auto r = std::make_unique<Region>();
  r->base = reinterpret_cast<std::uint64_t>(ptr);
  r->size = size;
  r->kind = RegionKind::variable;
  auto at = std::upper_bound(regions_.begin(), regions_.end(), r->base,
                             [](std::uint64_t a, const std::unique_ptr<Region>& b) { return a < b->base; });
  regions_.insert(at, std::move(r));
}

// The last region starting at or below addr is the only candidate. Comparing sizes rather than end
// addresses avoids overflow: in a 16-byte region, offset 8 admits size 8 but not 9. Size 0 just
// past the end is accepted.
const Region* DeviceMemory::find(std::uint64_t addr, std::size_t size) const {
  auto at = std::upper_bound(regions_.begin(), regions_.end(), addr,
                             [](std::uint64_t a, const std::unique_ptr<Region>& b) { return a < b->base; });
  if (at == regions_.begin()) return nullptr;
  const Region* r = (at - 1)->get();
  if (addr - r->base > r->size || size > r->size - (addr - r->base)) return nullptr;
  return r;
}

bool DeviceMemory::is_device(const void* ptr, std::size_t size) const {
  const Region* r = find(reinterpret_cast<std::uint64_t>(ptr), size);
  return r && r->kind != RegionKind::host;
}

bool DeviceMemory::touches_device(const void* ptr, std::size_t size) const {
  const auto lo = reinterpret_cast<std::uint64_t>(ptr);
  const std::uint64_t hi = lo + size;
  // Unlike find, this accepts partial overlap, so it scans the whole table. An empty region counts
  // as one byte, so its pointer is still recognised.
  for (const auto& r : regions_)
    if (r->kind != RegionKind::host && r->base < hi && lo < r->base + std::max<std::size_t>(r->size, 1)) return true;
  return false;
}

bool DeviceMemory::accessible(std::uint64_t addr, std::size_t size) const { return find(addr, size) != nullptr; }

void DeviceMemory::mark_written(std::uint64_t addr, std::size_t size) {
  const Region* r = find(addr, size);
  if (!r || !r->written) return;
  const std::size_t from = addr - r->base;
  // Relaxed order is enough: each flag stands alone, and atomics let kernel threads mark the same
  // byte without a data race.
  for (std::size_t i = 0; i < size; i++) r->written[from + i].store(1, std::memory_order_relaxed);
}

bool DeviceMemory::initialised(std::uint64_t addr, std::size_t size) const {
  const Region* r = find(addr, size);
  if (!r) return false;
  if (!r->written) return true;
  const std::size_t from = addr - r->base;
  for (std::size_t i = 0; i < size; i++)
    if (!r->written[from + i].load(std::memory_order_relaxed)) return false;
  return true;
}

}  // namespace emu
