// The executor's tests' own device memory (allocations with an initcheck
// shadow, as the runtime keeps them) and a way to run one PTX kernel on it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ptx_exec.h"

namespace emu::test {

struct TestMemory : GlobalMemory {
  struct Alloc {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::vector<std::uint8_t> written;
    std::size_t size;
  };
  std::vector<Alloc> allocs;
  mutable std::mutex mutex;

  // An allocation of size bytes, written (as by a copy) when init.
  template <class T = std::uint8_t>
  T* alloc(std::size_t size, bool init = true) {
    Alloc a;
    a.bytes.reset(new std::uint8_t[size + 16]());
    a.written.assign(size, init ? 1 : 0);
    a.size = size;
    allocs.push_back(std::move(a));
    return reinterpret_cast<T*>(allocs.back().bytes.get());
  }
  const Alloc* find(std::uint64_t addr, std::size_t size) const {
    for (const Alloc& a : allocs) {
      std::uint64_t base = (std::uint64_t)(std::uintptr_t)a.bytes.get();
      if (addr >= base && addr - base <= a.size && size <= a.size - (addr - base)) return &a;
    }
    return nullptr;
  }
  bool accessible(std::uint64_t addr, std::size_t size) const override { return find(addr, size) != nullptr; }
  void mark_written(std::uint64_t addr, std::size_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    Alloc* a = const_cast<Alloc*>(find(addr, size));
    if (a) std::memset(a->written.data() + (addr - (std::uint64_t)(std::uintptr_t)a->bytes.get()), 1, size);
  }
  bool initialised(std::uint64_t addr, std::size_t size) const override {
    std::lock_guard<std::mutex> lock(mutex);
    const Alloc* a = find(addr, size);
    if (!a) return false;
    std::size_t off = addr - (std::uint64_t)(std::uintptr_t)a->bytes.get();
    for (std::size_t i = 0; i < size; i++)
      if (!a->written[off + i]) return false;
    return true;
  }
};

inline std::shared_ptr<Module> load(const std::string& text) {
  std::string error;
  auto m = load_ptx(text, &error);
  EXPECT_TRUE(m) << error;
  return m;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs kernel with the given argument values (each passed by address).
template <class... A>
std::optional<Fault> run(Module& m, TestMemory& mem, const std::string& kernel, Dim3 grid, Dim3 block,
                         std::size_t dynamic_shared, std::uint64_t seed, A... args) {
  void* argv[] = {&args..., nullptr};
  Launch l;
  l.kernel = kernel;
  l.grid = grid;
  l.block = block;
  l.dynamic_shared = dynamic_shared;
  l.args = argv;
  l.seed = seed;
  return run_kernel(m, l, mem);
}

// A kernel "k"(in, out) whose thread t reads 64-bit words in[4t..4t+3] into %rd8..%rd11
// (their low halves in %r8..%r11), runs body and stores %rd12..%rd15 to out[4t..4t+3].
inline std::string lane_kernel(const std::string& body) {
  return R"(.version 8.0
.target sm_80
.address_size 64
.visible .entry k(.param .u64 k_in, .param .u64 k_out)
{
  .reg .pred %p<8>;
  .reg .b16 %rs<16>;
  .reg .b32 %r<32>;
  .reg .b64 %rd<32>;
  .reg .f32 %f<16>;
  .reg .f64 %fd<16>;
  ld.param.u64 %rd1, [k_in];
  ld.param.u64 %rd2, [k_out];
  mov.u32 %r1, %tid.x;
  mov.u32 %r2, %ctaid.x;
  mov.u32 %r3, %ntid.x;
  mad.lo.s32 %r1, %r2, %r3, %r1;
  mul.wide.u32 %rd3, %r1, 32;
  add.s64 %rd4, %rd1, %rd3;
  add.s64 %rd5, %rd2, %rd3;
  ld.global.v2.u64 {%rd8, %rd9}, [%rd4];
  ld.global.v2.u64 {%rd10, %rd11}, [%rd4+16];
  cvt.u32.u64 %r8, %rd8;
  cvt.u32.u64 %r9, %rd9;
  cvt.u32.u64 %r10, %rd10;
  cvt.u32.u64 %r11, %rd11;
  mov.u64 %rd12, 0;
  mov.u64 %rd13, 0;
  mov.u64 %rd14, 0;
  mov.u64 %rd15, 0;
)" + body +
         R"(
  st.global.u64 [%rd5], %rd12;
  st.global.u64 [%rd5+8], %rd13;
  st.global.u64 [%rd5+16], %rd14;
  st.global.u64 [%rd5+24], %rd15;
  ret;
}
)";
}

// Runs lane_kernel(body) once per row of inputs (4 words each); the 4 result words per row.
inline std::vector<std::array<std::uint64_t, 4>> run_rows(const std::string& body,
                                                          const std::vector<std::array<std::uint64_t, 4>>& rows,
                                                          std::uint64_t seed = 0) {
  auto m = load(lane_kernel(body));
  if (!m) return {};
  TestMemory mem;
  const unsigned n = (unsigned)rows.size();
  const unsigned block = n < 64 ? n : 64, grid = (n + block - 1) / block;
  auto* in = mem.alloc<std::uint64_t>(32 * grid * block);
  auto* out = mem.alloc<std::uint64_t>(32 * grid * block, false);
  for (unsigned i = 0; i < n; i++)
    for (int j = 0; j < 4; j++) in[4 * i + j] = rows[i][j];
  auto fault = run(*m, mem, "k", {grid, 1, 1}, {block, 1, 1}, 0, seed, in, out);
  EXPECT_FALSE(fault) << fault->message;
  std::vector<std::array<std::uint64_t, 4>> res(n);
  for (unsigned i = 0; i < n; i++)
    for (int j = 0; j < 4; j++) res[i][j] = out[4 * i + j];
  return res;
}

}  // namespace emu::test
