// Turns a row of the kernel list into a named __global__ kernel (a thin wrapper
// around tf_kernel_body) and its host launcher, so every kernel's parameter list
// comes from its family alone.
#pragma once

#include "device/gpu.h"
#include "kernels/int_types.h"
#include "kernels/tf_kernel.cuh"
#include "kernels/tf_launchers.cuh"

#define TF_PARAMS_MM int96 k_base, unsigned int *bit_array, unsigned int process_bits, unsigned int *d_RES
#define TF_PARAMS_F unsigned int exponent, TF_PARAMS_MM
#define TF_E_MM(p) p
#define TF_E_F(p) exponent
#define TF_P_MM(p) p
#define TF_P_F(p) 0

#define TF_ARGS_MM k_base, bit_array, process_bits, d_RES
#define TF_ARGS_F exponent, TF_ARGS_MM

#define TF_DEFINE_KERNEL(name, family, n_min, n_max, limit, bits, W, min_blocks)                                       \
  static_assert((n_max) - (n_min) <= 31, "a kernel's exponents share one word shift of the candidate");                \
  __global__ void __launch_bounds__(THREADS_PER_BLOCK, min_blocks) name(TF_PARAMS_##family) {                          \
    tf_kernel_body<W, bits, limit, TF_P_##family(n_min), n_min>(TF_E_##family(n_min), k_base, bit_array, process_bits, \
                                                                d_RES);                                                \
  }                                                                                                                    \
  void name##_launch(int blocks, int shared_bytes, unsigned int exponent, int96 k_base, unsigned int* bit_array,       \
                     unsigned int process_bits, unsigned int* d_RES) {                                                 \
    (void)exponent;                                                                                                    \
    tf_check_exponent(TF_P_##family(1) == 0, exponent, n_min, n_max);                                                  \
    const int bytes = tf_launch_shared_bytes(shared_bytes, process_bits);                                              \
    VORN_LAUNCH(name, dim3(blocks), dim3(THREADS_PER_BLOCK), bytes, TF_ARGS_##family);                                 \
  }
