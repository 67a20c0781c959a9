// The kernel tables in code, built from the kernel list, and the kernel choice
// with its guards.
#include "kernels/kernel_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernels/tf_kernel_list.cuh"
#include "kernels/tf_launchers.cuh"

#define TF_FERMAT_MM 0
#define TF_FERMAT_F 1
#define TF_ROW(name, family, n_min, n_max, limit, bits, W, min_blocks) \
  {#name, TF_FERMAT_##family, n_min, n_max, limit, W, min_blocks, name##_launch},

const kernel_row_t kernel_rows[] = {TF_KERNELS_ALL(TF_ROW)};
const int kernel_row_count = (int)(sizeof(kernel_rows) / sizeof(kernel_rows[0]));

#define TF_COUNT_ROW(...) +1
// The disabled kernels are one bit per row of a 64-bit mask.
static_assert(0 TF_KERNELS_ALL(TF_COUNT_ROW) <= 64, "too many kernels for the mask of disabled kernels");
#undef TF_COUNT_ROW

const kernel_row_t* find_kernel(int fermat, unsigned exponent, int bit_max_stage) {
  return find_enabled_kernel(fermat, exponent, bit_max_stage, 0);
}

bool kernel_covers(const kernel_row_t& row, int fermat, unsigned exponent, int bit_max_stage) {
  return row.fermat == (fermat ? 1 : 0) && exponent >= row.n_min && exponent <= row.n_max &&
         bit_max_stage <= row.bit_limit;
}

const kernel_row_t* find_enabled_kernel(int fermat, unsigned exponent, int bit_max_stage, uint64_t disabled) {
  for (int i = 0; i < kernel_row_count; i++) {
    if (((disabled >> i) & 1) == 0 && kernel_covers(kernel_rows[i], fermat, exponent, bit_max_stage))
      return &kernel_rows[i];
  }
  return nullptr;
}

int kernel_row_index(const char* name) {
  for (int i = 0; i < kernel_row_count; i++)
    if (std::strcmp(kernel_rows[i].name, name) == 0) return i;
  return -1;
}

const kernel_row_t* choose_kernel(int fermat, unsigned exponent, int bit_max_stage) {
  const kernel_row_t* row = find_kernel(fermat, exponent, bit_max_stage);
  if (row != nullptr) return row;
  if (!fermat) {
    std::printf(supported_mm(exponent) ? "No kernel for that bit level\n" : "No such kernel!\n");
  } else if (exponent > 223) {
    std::printf("No kernel for that Fermat number\n");
  } else if (exponent >= 192) {
    std::printf("No kernel for that bit level (%d %d)\n", (int)exponent, bit_max_stage);
  } else if (exponent >= 160) {
    std::printf("6 No kernel for that bit level (%d %d)\n", (int)exponent, bit_max_stage);
  } else {
    std::printf("%u No kernel for that bit level\n", exponent / 32 + 1);
  }
  return nullptr;
}

int kernel_shared_percentage(int gpu_sieve_primes) {
  if (gpu_sieve_primes <= 53) return 100;
  if (gpu_sieve_primes <= 309) return 50;
  if (gpu_sieve_primes <= 1845) return 38;
  if (gpu_sieve_primes <= 21813) return 30;
  if (gpu_sieve_primes <= 67893) return 24;
  return 22;
}
