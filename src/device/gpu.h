// The one portability header for GPU code and for host code that calls the CUDA
// runtime. Under nvcc it brings the real runtime and the carry primitives as
// PTX; under the host compiler it brings the CPU device layer, which provides
// the same names.
#pragma once

#if defined(__CUDACC__)

#include <cuda_runtime.h>

#include "device/cuda_compat.h"
#include "device/cuda_carry.h"

#define VORN_LAUNCH(kernel, grid, block, shared_bytes, ...) kernel<<<grid, block, shared_bytes>>>(__VA_ARGS__)

// One byte array for every kernel, cast to the wanted type, so that template
// kernels with different element types do not declare clashing extern arrays.
#define VORN_DYNAMIC_SHARED(type, name)                              \
  extern __shared__ __align__(16) unsigned char vorn_dynamic_shared_bytes[]; \
  type* name = reinterpret_cast<type*>(vorn_dynamic_shared_bytes)

#else

#include "device/intrinsics.h"
#include "device/layer_carry.h"
#include "device/layer_exec.h"
#include "device/layer_runtime.h"
#include "device/layer_types.h"

#endif
