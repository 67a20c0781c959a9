// The entry points nvcc's host code calls: registration of each compiled
// unit's fatbinary, kernels and variables at start-up, and the launches. A
// module's PTX is parsed at its first use (as a driver loads lazily), and a
// launch is checked against the device's limits before the executor runs it
// whole; a fault it reports is printed and becomes the sticky error.
#include <cuda_runtime_api.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_model.h"
#include "fatbin.h"
#include "ptx/ptx_exec.h"
#include "ptx_plant.h"
#include "registration.h"
#include "runtime_state.h"

using emu::fail;
using emu::state;

namespace {

// Keeps a registry of modules, variables and kernels and carries a launch from the host stub to
// the executor. The handle from __cudaRegisterFatBinary is the address of a FatbinModule, and
// later registrations attach to it, so that call comes first. For a launch, the host code pushes
// and pops a configuration; launch_checked then takes the lock and tests the sticky error, and
// launch loads the module, checks limits and runs the kernel. state().lock guards the registry,
// while the configuration stack belongs to each thread and needs no lock.
struct Variable {
  std::string name;
  char* host = nullptr;
};

// tried and load_error remember the outcome of the one load attempt, so a module that failed
// reports the same error at each later launch without being parsed again.
struct FatbinModule {
  const void* wrapper = nullptr;
  bool tried = false;
  std::shared_ptr<emu::Module> module;
  cudaError_t load_error = cudaSuccess;
  std::vector<Variable> variables;
};

// A std::map node does not move when others are added or erased, so __cudaGetKernel can hand out
// the address of a Function as the kernel handle. It holds until the owner is unregistered.
struct Function {
  FatbinModule* owner = nullptr;
  std::string name;
};

struct Registry {
  std::deque<FatbinModule> modules;  // stable addresses: a module's handle is its address
  std::map<const void*, Function> functions;
};

// Built at the first call, because registration runs from static initialisers, whose order across
// compiled units is not fixed.
Registry& registry() {
  static Registry r;
  return r;
}

struct CallConfiguration {
  dim3 grid, block;
  size_t shared;
  void* stream;
};
// A stack for each thread, so that launches prepared at the same time on two threads cannot take
// each other's shapes.
thread_local std::vector<CallConfiguration> configurations;

// Parses the module's PTX at its first use; its variables become device memory.
cudaError_t load(FatbinModule& m) {
  if (m.tried) return m.load_error;
  // Set before the work starts, so every early return below counts as the one attempt.
  m.tried = true;
  std::string error;
  auto ptx = emu::ptx_of_fatbin(m.wrapper, &error);
  if (!ptx) {
    std::fprintf(stderr, "vorn-emu: %s\n", error.c_str());
    return m.load_error = cudaErrorNoKernelImageForDevice;
  }
  for (const emu::Plant& plant : emu::plants_of_environment()) {
    if (const int n = emu::apply_plant(plant, &ptx->text))
      std::fprintf(stderr, "vorn-emu: planted in %d line(s) of kernels %s: %s => %s\n", n, plant.kernel.c_str(),
                   plant.match.c_str(), plant.replacement.c_str());
  }
  m.module = emu::load_ptx(ptx->text, &error);
  if (!m.module) {
    std::fprintf(stderr, "vorn-emu: the PTX (compute_%u) does not load: %s\n", ptx->arch, error.c_str());
    return m.load_error = cudaErrorInvalidPtx;
  }
  // Variables enter the memory table only here, once the module exists and has addresses for them.
  // A name without an address is passed over and the load still succeeds.
  for (const Variable& v : m.variables) {
    std::size_t size = 0;
    if (void* p = emu::variable_address(*m.module, v.name, &size)) state().memory.add_variable(p, size);
  }
  return cudaSuccess;
}

// A zero in any dimension is refused as well as one above its limit.
bool dims_within(const dim3& d, const unsigned limit[3]) {
  return d.x >= 1 && d.y >= 1 && d.z >= 1 && d.x <= limit[0] && d.y <= limit[1] && d.z <= limit[2];
}

cudaError_t fault_error(const std::string& kind) {
  if (kind == "memcheck") return cudaErrorIllegalAddress;
  if (kind == "unsupported") return cudaErrorIllegalInstruction;
  return cudaErrorLaunchFailure;
}

cudaError_t launch(const Function& f, dim3 grid, dim3 block, void** args, size_t shared) {
  const emu::DeviceModel& model = emu::device_model();
  constexpr unsigned block_limit[3] = {emu::kMaxBlockDim[0], emu::kMaxBlockDim[1], emu::kMaxBlockDim[2]};
  const unsigned long long threads = 1ull * block.x * block.y * block.z;
  // Both block checks are needed: 1024 x 2 x 1 keeps within each dimension but makes 2048 threads,
  // over the limit of 1024. The shape is tested before load, so a bad one never causes a parse.
  if (!dims_within(block, block_limit) || threads > emu::kMaxThreadsPerBlock || !dims_within(grid, emu::kMaxGridDim))
    return fail(cudaErrorInvalidConfiguration);
  if (cudaError_t e = load(*f.owner)) return fail(e);
  const auto info = emu::kernel_info(*f.owner->module, f.name);
  if (!info) {
    std::fprintf(stderr, "vorn-emu: the PTX has no kernel %s\n", f.name.c_str());
    return fail(cudaErrorInvalidDeviceFunction);
  }
  // A max_threads of 0 means no bound from the kernel itself; the device's limit was checked
  // above.
  if (info->max_threads != 0 && threads > info->max_threads) return fail(cudaErrorLaunchOutOfResources);
  // The kernel's own shared memory and the amount asked for at launch draw on the same per-block
  // limit.
  if (info->static_shared + shared > model.shared_per_block) return fail(cudaErrorInvalidValue);
  emu::Launch l;
  l.kernel = f.name;
  l.grid = {grid.x, grid.y, grid.z};
  l.block = {block.x, block.y, block.z};
  l.dynamic_shared = shared;
  l.args = args;
  // The counter moves only for launches that passed every check, and under the lock, so refused
  // launches do not shift the seeds of later ones.
  l.seed = emu::launch_seed(state().launches++);
  if (auto fault = emu::run_kernel(*f.owner->module, l, state().memory)) {
    std::fprintf(stderr, "vorn-emu: %s: %s\n", fault->kind.c_str(), fault->message.c_str());
    state().sticky = fault_error(fault->kind);
  }
  // A launch is asynchronous on a GPU: its fault shows at the next call.
  return cudaSuccess;
}

// Callers must not hold the lock. The sticky error is tested first and so hides a bad stream or
// function; only the null stream is accepted.
cudaError_t launch_checked(const Function* f, dim3 grid, dim3 block, void** args, size_t shared, cudaStream_t stream) {
  std::lock_guard<std::mutex> g(state().lock);
  if (cudaError_t e = emu::sticky_error()) return e;
  if (stream != nullptr) return fail(cudaErrorInvalidResourceHandle);
  if (!f) return fail(cudaErrorInvalidDeviceFunction);
  return launch(*f, grid, block, args, shared);
}

const Function* find_function(const void* host_function) {
  auto& fs = registry().functions;
  auto at = fs.find(host_function);
  return at == fs.end() ? nullptr : &at->second;
}

}  // namespace

extern "C" {

void** __cudaRegisterFatBinary(void* fat_cubin) {
  std::lock_guard<std::mutex> g(state().lock);
  FatbinModule& m = registry().modules.emplace_back();
  m.wrapper = fat_cubin;
  return reinterpret_cast<void**>(&m);
}

// Nothing to do here, since a module is parsed at its first launch.
void __cudaRegisterFatBinaryEnd(void**) {}

// Erases the functions that point at the module, then empties it. The entry itself stays in the
// deque, so other handles keep their addresses.
void __cudaUnregisterFatBinary(void** handle) {
  std::lock_guard<std::mutex> g(state().lock);
  auto* m = reinterpret_cast<FatbinModule*>(handle);
  for (auto at = registry().functions.begin(); at != registry().functions.end();)
    at = at->second.owner == m ? registry().functions.erase(at) : std::next(at);
  m->module.reset();
  m->variables.clear();
}

// The host stub's address is the key; registering the same address again replaces the earlier
// entry.
void __cudaRegisterFunction(void** handle, const char* host_function, char*, const char* device_name, int, uint3*,
                            uint3*, dim3*, dim3*, int*) {
  std::lock_guard<std::mutex> g(state().lock);
  registry().functions[host_function] = Function{reinterpret_cast<FatbinModule*>(handle), device_name};
}

void __cudaRegisterVar(void** handle, char* host_var, char*, const char* device_name, int, size_t, int, int) {
  std::lock_guard<std::mutex> g(state().lock);
  reinterpret_cast<FatbinModule*>(handle)->variables.push_back(Variable{device_name, host_var});
}

unsigned __cudaPushCallConfiguration(dim3 grid, dim3 block, size_t shared, void* stream) {
  configurations.push_back(CallConfiguration{grid, block, shared, stream});
  return 0;
}

cudaError_t __cudaPopCallConfiguration(dim3* grid, dim3* block, size_t* shared, void* stream) {
  if (configurations.empty()) return fail(cudaErrorMissingConfiguration);
  // A copy, because pop_back destroys the element.
  const CallConfiguration c = configurations.back();
  configurations.pop_back();
  *grid = c.grid;
  *block = c.block;
  *shared = c.shared;
  *static_cast<void**>(stream) = c.stream;
  return cudaSuccess;
}

cudaError_t __cudaGetKernel(cudaKernel_t* kernel, const void* host_function) {
  if (!kernel) return fail(cudaErrorInvalidValue);
  std::lock_guard<std::mutex> g(state().lock);
  const Function* f = find_function(host_function);
  if (!f) return fail(cudaErrorInvalidDeviceFunction);
  *kernel = reinterpret_cast<cudaKernel_t>(const_cast<Function*>(f));
  return cudaSuccess;
}

cudaError_t __cudaLaunchKernel(cudaKernel_t kernel, dim3 grid, dim3 block, void** args, size_t shared,
                               cudaStream_t stream) {
  return launch_checked(reinterpret_cast<const Function*>(kernel), grid, block, args, shared, stream);
}

cudaError_t cudaLaunchKernel(const void* host_function, dim3 grid, dim3 block, void** args, size_t shared,
                             cudaStream_t stream) {
  const Function* f = nullptr;
  {
    // The lock is given up at the end of this scope because launch_checked takes the same
    // non-recursive mutex; holding it across the call would deadlock. A null result is passed on
    // for launch_checked to report.
    std::lock_guard<std::mutex> g(state().lock);
    f = find_function(host_function);
  }
  return launch_checked(f, grid, block, args, shared, stream);
}

}  // extern "C"
