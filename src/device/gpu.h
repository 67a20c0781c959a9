// The one portability header for GPU code and for host code that calls the CUDA
// runtime. In the CUDA build it brings the real runtime (and, under nvcc, the
// carry primitives as PTX); otherwise the CPU device layer, which provides the
// same names.
#pragma once

#include "device/block_limits.h"

#if defined(__CUDACC__) && !defined(VORN_CUDA_BUILD)
#error "nvcc builds must link vorn_device of the CUDA build (VORN_CUDA=ON)"
#endif

#if defined(VORN_CUDA_BUILD)

#include <cuda_runtime.h>

#include "device/cuda_compat.h"

#if defined(__CUDACC__)
#include "device/cuda_carry.h"
#endif

#define VORN_LAUNCH(kernel, grid, block, shared_bytes, ...) kernel<<<grid, block, shared_bytes>>>(__VA_ARGS__)

// Only the device layer can make a kernel faulty for its tests.
#define VORN_TEST_FAULT() false
#define VORN_TEST_DROP_FACTORS() false

// A GPU runs a block's threads in an order of its own; there is none to report.
inline const char* vorn_device_thread_order() { return nullptr; }

// Marks the body of a compile-time loop (a lambda) to be inlined; nvcc inlines them anyway.
#define VORN_UNROLLED_BODY

// One byte array for every kernel, cast to the wanted type, so that template
// kernels with different element types do not declare clashing extern arrays.
#define VORN_DYNAMIC_SHARED(type, name)                                      \
  extern __shared__ __align__(16) unsigned char vorn_dynamic_shared_bytes[]; \
  type* name = reinterpret_cast<type*>(vorn_dynamic_shared_bytes)

#else

#include "device/intrinsics.h"
#include "device/layer_carry.h"
#include "device/layer_exec.h"
#include "device/layer_runtime.h"
#include "device/layer_types.h"

// The host compiler would keep large loop bodies as calls, with every word of
// the numbers passed through memory. Under AddressSanitizer the forced inlining
// makes the kernels take ten times as long to compile, for no check gained.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_UNROLLED_BODY
#else
#define VORN_UNROLLED_BODY __attribute__((always_inline))
#endif

#endif
