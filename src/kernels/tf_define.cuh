// Turns a row of the kernel list into a named __global__ kernel (a thin wrapper
// around tf_kernel_body) and its host launcher, so every kernel's parameter list
// comes from its family and shift kind alone.
#pragma once

#include "device/gpu.h"
#include "kernels/int_types.h"
#include "kernels/tf_kernel.cuh"
#include "kernels/tf_launchers.cuh"
#include "mystuff.h"

#define TF_PARAMS_MM int96 k_base, unsigned int *bit_array, unsigned int process_bits, unsigned int *d_RES
#define TF_PARAMS_F unsigned int exponent, TF_PARAMS_MM
// The kernels take shift but do not need it: the exponentiation is exact for
// every q below 2^bits without a hint about its size.
#define TF_SHIFT_NONE
#define TF_SHIFT_U , unsigned int /* shift */
#define TF_SHIFT_I , int /* shift */
#define TF_E_MM(p) p
#define TF_E_F(p) exponent
#define TF_P_MM(p) p
#define TF_P_F(p) 0

#define TF_LAUNCH_MM_NONE(name, off) \
  VORN_LAUNCH(name, dim3(blocks), dim3(THREADS_PER_BLOCK), bytes, k_base, bit_array, process_bits, d_RES)
#define TF_LAUNCH_MM_U(name, off)                                                                     \
  VORN_LAUNCH(name, dim3(blocks), dim3(THREADS_PER_BLOCK), bytes, k_base, bit_array, process_bits, d_RES, \
              (unsigned int)(bit_min - (off)))
#define TF_LAUNCH_F_NONE(name, off)                                                                             \
  VORN_LAUNCH(name, dim3(blocks), dim3(THREADS_PER_BLOCK), bytes, exponent, k_base, bit_array, process_bits, \
              d_RES)
#define TF_LAUNCH_F_U(name, off)                                                                                \
  VORN_LAUNCH(name, dim3(blocks), dim3(THREADS_PER_BLOCK), bytes, exponent, k_base, bit_array, process_bits, \
              d_RES, (unsigned int)(bit_min - (off)))
#define TF_LAUNCH_F_I(name, off)                                                                                \
  VORN_LAUNCH(name, dim3(blocks), dim3(THREADS_PER_BLOCK), bytes, exponent, k_base, bit_array, process_bits, \
              d_RES, (int)(bit_min - (off)))

#define TF_DEFINE_KERNEL(name, family, n_min, n_max, limit, bits, W, shift_offset, shift_kind, min_blocks)   \
  static_assert((n_max) - (n_min) <= 31, "a kernel's exponents share one word shift of the candidate");  \
  __global__ void __launch_bounds__(THREADS_PER_BLOCK, min_blocks)                                          \
      name(TF_PARAMS_##family TF_SHIFT_##shift_kind) {                                                      \
    tf_kernel_body<W, bits, TF_P_##family(n_min), n_min>(TF_E_##family(n_min), k_base, bit_array, process_bits, \
                                                           d_RES);                                            \
  }                                                                                                         \
  void name##_launch(int blocks, int shared_bytes, unsigned int exponent, int96 k_base, unsigned int* bit_array, \
                     unsigned int process_bits, unsigned int* d_RES, int bit_min) {                         \
    (void)exponent;                                                                                         \
    (void)bit_min;                                                                                          \
    tf_check_exponent(TF_P_##family(1) == 0, exponent, n_min, n_max);                                       \
    const int bytes = tf_launch_shared_bytes(shared_bytes, process_bits);                                   \
    TF_LAUNCH_##family##_##shift_kind(name, shift_offset);                                                  \
  }
