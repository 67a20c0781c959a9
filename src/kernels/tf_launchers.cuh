// Host launchers of the factoring kernels, one per row of the kernel list,
// named <kernel>_launch. Each launches its kernel with `blocks` blocks of
// THREADS_PER_BLOCK threads and the dynamic shared memory asked for (kept within
// what the kernel needs and may have); it does not wait for the kernel to finish.
#pragma once

#include "kernels/int_types.h"
#include "kernels/tf_block.h"
#include "kernels/tf_kernel_list.cuh"

#define TF_DECLARE_LAUNCHER(name, family, n_min, n_max, limit, bits, W, min_blocks)                              \
  void name##_launch(int blocks, int shared_bytes, unsigned int exponent, int96 k_base, unsigned int* bit_array, \
                     unsigned int process_bits, unsigned int* d_RES);
TF_KERNELS_ALL(TF_DECLARE_LAUNCHER)
#undef TF_DECLARE_LAUNCHER
