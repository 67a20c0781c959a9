// The layouts: the wrapper {magic 0x466243B1, version, data, filename}; at data
// a header {magic 0xBA55ED50, u16 version, u16 header size, u64 size of the
// entries}; then entries, each a header {u16 kind (1 PTX, 2 machine code),
// u16, u32 header size, u64 payload size, u32 compressed size, u32, u16 minor,
// u16 major, u32 arch, u32 name offset, u32 name size, u64 flags, ...} and its
// payload. The PTX payload is NUL-padded text.
#include "fatbin.h"

#include <cstdint>
#include <cstring>

namespace emu {
namespace {

constexpr std::uint32_t kWrapperMagic = 0x466243B1;
constexpr std::uint32_t kFatbinMagic = 0xBA55ED50;
constexpr std::uint16_t kKindPtx = 1;
constexpr std::uint64_t kFlagCompressed = 0x2000;
// Sanity bound on one fatbinary: far above any program's.
constexpr std::uint64_t kMaxFatbin = std::uint64_t{1} << 32;

template <class T>
T read_at(const unsigned char* p, std::size_t offset) {
  T v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

}  // namespace

std::optional<FatbinPtx> ptx_of_fatbin(const void* wrapper, std::string* error) {
  if (!wrapper) {
    *error = "no fatbinary";
    return std::nullopt;
  }
  const auto* w = static_cast<const unsigned char*>(wrapper);
  if (read_at<std::uint32_t>(w, 0) != kWrapperMagic) {
    *error = "the fatbinary wrapper has a wrong magic number";
    return std::nullopt;
  }
  const auto* data = read_at<const unsigned char*>(w, 8);
  if (!data || read_at<std::uint32_t>(data, 0) != kFatbinMagic) {
    *error = "the fatbinary has a wrong magic number";
    return std::nullopt;
  }
  const auto header_size = read_at<std::uint16_t>(data, 6);
  const auto entries_size = read_at<std::uint64_t>(data, 8);
  if (header_size < 16 || entries_size > kMaxFatbin) {
    *error = "the fatbinary's header is malformed";
    return std::nullopt;
  }
  std::optional<FatbinPtx> best;
  bool compressed_ptx = false;
  std::uint64_t at = header_size;
  const std::uint64_t end = header_size + entries_size;
  while (at + 64 <= end) {
    const unsigned char* e = data + at;
    const auto kind = read_at<std::uint16_t>(e, 0);
    const auto entry_header = read_at<std::uint32_t>(e, 4);
    const auto payload = read_at<std::uint64_t>(e, 8);
    const auto arch = read_at<std::uint32_t>(e, 28);
    const auto flags = read_at<std::uint64_t>(e, 40);
    if (entry_header < 64 || payload > end - at - entry_header) {
      *error = "a fatbinary entry runs past the fatbinary";
      return std::nullopt;
    }
    if (kind == kKindPtx) {
      if (flags & kFlagCompressed) {
        compressed_ptx = true;
      } else if (!best || arch > best->arch) {
        const char* text = reinterpret_cast<const char*>(e + entry_header);
        best = FatbinPtx{std::string(text, strnlen(text, payload)), arch};
      }
    }
    at += entry_header + payload;
  }
  if (!best) {
    *error = compressed_ptx ? "the fatbinary's PTX is compressed (build with nvcc --compress-mode=none)"
                            : "the fatbinary holds no PTX";
  }
  return best;
}

}  // namespace emu
