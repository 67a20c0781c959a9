// Fatbinaries made in memory, laid out as nvcc lays them out (fatbin.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace emu::test {

// Lays out a fatbinary in memory: a 16-byte container header, then for each Entry a header and its
// padded payload. make_fatbin fills words first and then points wrapper.data into them, so a
// Fatbin has to outlive whatever holds its wrapper, and a copied Fatbin would still point at the
// original's words.
struct Entry {
  std::uint16_t kind;  // 1 PTX, 2 machine code
  unsigned arch;
  std::string payload;
  bool compressed = false;
};

struct Fatbin {
  std::vector<std::uint64_t> words;  // the fatbinary, 8-byte aligned as in the binary
  struct {
    int magic;
    int version;
    const unsigned long long* data;
    void* filename;
  } wrapper{};
};

inline void make_fatbin(Fatbin& f, const std::vector<Entry>& entries, std::uint32_t magic = 0xBA55ED50) {
  std::vector<unsigned char> body;
  for (const Entry& e : entries) {
    std::string payload = e.payload;
    // The extra 1 guarantees a terminating NUL: 7 characters take 8 bytes, but 8 characters take
    // 16.
    payload.resize((payload.size() + 1 + 7) / 8 * 8, '\0');  // NUL-padded to 8 bytes
    unsigned char h[80] = {};
    // The header's own size is stored in it, so a reader can step over either length. Both fit in
    // h, whose unset fields stay zero.
    const std::uint32_t header = e.kind == 1 ? 80 : 64;
    const std::uint16_t one_one = 0x0101;
    const std::uint64_t size = payload.size();
    const std::uint64_t flags = 0x11 | (e.compressed ? 0x2000 : 0);
    std::memcpy(h + 0, &e.kind, 2);
    std::memcpy(h + 2, &one_one, 2);
    std::memcpy(h + 4, &header, 4);
    std::memcpy(h + 8, &size, 8);
    std::memcpy(h + 28, &e.arch, 4);
    std::memcpy(h + 40, &flags, 8);
    body.insert(body.end(), h, h + header);
    body.insert(body.end(), payload.begin(), payload.end());
  }
  std::vector<unsigned char> all(16);
  const std::uint16_t version = 1, header_size = 16;
  const std::uint64_t entries_size = body.size();
  std::memcpy(all.data(), &magic, 4);
  std::memcpy(all.data() + 4, &version, 2);
  std::memcpy(all.data() + 6, &header_size, 2);
  std::memcpy(all.data() + 8, &entries_size, 8);
  all.insert(all.end(), body.begin(), body.end());
  f.words.assign((all.size() + 7) / 8, 0);
  std::memcpy(f.words.data(), all.data(), all.size());
  f.wrapper.magic = 0x466243B1;
  f.wrapper.version = 1;
  // Taken after assign, which may move the vector's storage.
  f.wrapper.data = reinterpret_cast<const unsigned long long*>(f.words.data());
}

}  // namespace emu::test
