// The CUDA execution model on the CPU: kernel qualifiers, the built-in index
// variables, __shared__ storage, __syncthreads and kernel launches. Blocks of a
// grid run in parallel on a pool of workers; the threads of a block run as
// fibers on one worker and switch only at barriers.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "device/layer_types.h"

#define __global__
#define __device__
#define __host__
#define __constant__
#define __forceinline__ inline __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
#define __align__(n) __attribute__((aligned(n)))
#define __launch_bounds__(...)
// A worker runs one block at a time, so per-thread storage of the worker is per-block storage.
#define __shared__ static thread_local

namespace vorn_layer {

// Rewritten by the worker for every block and by every fiber when it resumes.
extern constinit thread_local uint3 thread_idx;
extern constinit thread_local uint3 block_idx;
extern constinit thread_local dim3 block_dim;
extern constinit thread_local dim3 grid_dim;
extern constinit thread_local void* dynamic_shared;

using kernel_entry = void (*)(const void* closure);

// Runs entry(closure) once per thread of every block; returns when the grid is done.
// A bad configuration runs nothing and records cudaErrorInvalidConfiguration.
void launch_grid(kernel_entry entry, const void* closure, dim3 grid, dim3 block, size_t shared_bytes);

// Barrier of the live threads of the running block.
void barrier();
// The barrier, after which fn(arg) runs once, before any thread goes on (every thread of
// the block passes the same fn and arg): work of one thread between two barriers, at the
// cost of one.
void barrier_then(void (*fn)(void*), void* arg);

// The test control of faulty kernels (faults.cpp): called with the kernel's
// name before each launch; fault_injected() and factors_dropped() tell the
// launched code.
void note_launch(const char* kernel_name);
bool fault_injected();
bool factors_dropped();

template <class Kernel, class... Args>
void launch(Kernel kernel, dim3 grid, dim3 block, size_t shared_bytes, Args&&... args) {
  // Every thread receives its own copy of the arguments, as kernel parameters are.
  struct closure_t {
    Kernel kernel;
    std::tuple<std::decay_t<Args>...> args;
  };
  const closure_t closure{kernel, {std::forward<Args>(args)...}};
  launch_grid(
      [](const void* p) {
        const closure_t* c = static_cast<const closure_t*>(p);
        std::apply(c->kernel, c->args);
      },
      &closure, grid, block, shared_bytes);
}

}  // namespace vorn_layer

// The order in which a block's threads run between barriers ("forward",
// "reverse" or "shuffle:SEED", from VORN_THREAD_ORDER) for the start-up report.
const char* vorn_device_thread_order();

#define threadIdx (::vorn_layer::thread_idx)
#define blockIdx (::vorn_layer::block_idx)
#define blockDim (::vorn_layer::block_dim)
#define gridDim (::vorn_layer::grid_dim)
constexpr int warpSize = 32;

inline void __syncthreads() { ::vorn_layer::barrier(); }

#define VORN_LAUNCH(kernel, grid, block, shared_bytes, ...) \
  (::vorn_layer::note_launch(#kernel),                      \
   ::vorn_layer::launch(kernel, grid, block, shared_bytes __VA_OPT__(, ) __VA_ARGS__))

// True while a grid of the kernel named by vorn_layer_set_faulty_kernel runs.
#define VORN_TEST_FAULT() (::vorn_layer::fault_injected())
// True while a grid of the kernel named by vorn_layer_set_factor_dropping_kernel runs.
#define VORN_TEST_DROP_FACTORS() (::vorn_layer::factors_dropped())

#define VORN_DYNAMIC_SHARED(type, name) type* name = static_cast<type*>(::vorn_layer::dynamic_shared)
