// The PTX executor's interface: the emulated CUDA runtime hands it the PTX text
// of a registered fatbinary and launches kernels through it. The runtime owns
// device memory (plain host memory it allocated) and answers the executor's
// questions about it; the executor owns everything a kernel sees besides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

struct Dim3 {
  unsigned x = 1, y = 1, z = 1;
};

// Global memory as the runtime tracks it. Device addresses are host addresses.
// The executor calls these from several host threads at once during a launch
// (blocks run in parallel); allocations do not change while a kernel runs.
struct GlobalMemory {
  virtual ~GlobalMemory() = default;
  // True when [addr, addr + size) lies inside one live allocation or one
  // module variable.
  virtual bool accessible(std::uint64_t addr, std::size_t size) const = 0;
  // The initcheck shadow: bytes written by a copy, a memset or a kernel.
  virtual void mark_written(std::uint64_t addr, std::size_t size) = 0;
  virtual bool initialised(std::uint64_t addr, std::size_t size) const = 0;
};

struct Module;  // one parsed PTX text with its module-scope variables

// Parses one PTX text; nullptr with *error set when it cannot.
std::shared_ptr<Module> load_ptx(std::string_view text, std::string* error);

struct KernelInfo {
  std::vector<std::size_t> param_sizes;  // in declaration order
  std::vector<std::size_t> param_aligns;
  std::size_t static_shared = 0;  // bytes of .shared declared in the kernel
  unsigned max_threads = 0;       // .maxntid product, 0 if none
};
std::optional<KernelInfo> kernel_info(const Module& module, std::string_view kernel);

// A module-scope .global or .const variable (initialised as declared); used by
// __cudaRegisterVar. nullptr when the module has none of that name.
void* variable_address(Module& module, std::string_view name, std::size_t* size);

struct Launch {
  std::string_view kernel;  // the mangled name the host registered
  Dim3 grid, block;
  std::size_t dynamic_shared = 0;
  void** args = nullptr;      // as cudaLaunchKernel receives them
  std::uint64_t seed = 0;     // thread order between barriers, approximate results
  unsigned host_threads = 0;  // host threads for the grid's blocks; 0: VORN_EMU_THREADS or the usable cores
};

// A fault stops the launch: kind is "memcheck", "initcheck", "racecheck",
// "synccheck", "unsupported" (an instruction the executor lacks) or "trap";
// message names the kernel, block, thread and PTX line.
struct Fault {
  std::string kind;
  std::string message;
};

// Runs the whole grid; the first fault, or nothing.
std::optional<Fault> run_kernel(Module& module, const Launch& launch, GlobalMemory& memory);

// Dynamic counts: per kernel, the thread-instructions executed by class. On
// when VORN_EMU_PROFILE names a file (written at exit) or after
// set_profiling(true).
struct KernelCounts {
  std::string kernel;
  std::uint64_t launches = 0, threads = 0;
  // multiply (mul, mad, madc incl. their carry forms), carry (add.cc, addc, sub.cc,
  // subc), add/logic, memory, branch (bra, bar, ret, exit), other (mov, cvt, float, ...)
  std::uint64_t by_class[6] = {};
  std::uint64_t total() const;
};
void set_profiling(bool on);
std::vector<KernelCounts> profile_counts();
// One header line, then one tab-separated line per kernel.
std::string profile_report();

}  // namespace emu
