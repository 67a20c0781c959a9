// The kernel tables of both kinds of number and the choice of the factoring
// kernel for a stage, with the launcher that starts the chosen kernel.
#pragma once

#include <cstdint>

#include "kernels/int_types.h"

// Launches a factoring kernel: grid `blocks`, THREADS_PER_BLOCK threads, `shared_bytes`
// of dynamic shared memory; MM kernels ignore `exponent`. Does not wait for the kernel.
typedef void (*kernel_launcher_t)(int blocks, int shared_bytes, unsigned exponent, int96 k_base,
                                  unsigned int* bit_array, unsigned int process_bits, unsigned int* d_RES);

struct kernel_row_t {
  const char* name;
  int fermat;             // 0: MM_p, 1: Fermat search
  unsigned n_min, n_max;  // p (both) or the range of n
  int bit_limit;          // largest bit_max_stage the kernel serves
  int words;              // W, the words of q, of each factor entry and of the check record
  int min_blocks;         // resident blocks its register cap is set for
  kernel_launcher_t launch;
};

// The p of the double Mersenne numbers MM_p that the MM table has kernels for.
constexpr bool supported_mm(unsigned p) { return p == 31 || p == 61 || p == 89 || p == 107 || p == 127; }

// The first row for the number and bit level, or nullptr.
const kernel_row_t* find_kernel(int fermat, unsigned exponent, int bit_max_stage);
// Whether the row serves the number and bit level (any non-zero `fermat` is the Fermat search).
bool kernel_covers(const kernel_row_t& row, int fermat, unsigned exponent, int bit_max_stage);
// As find_kernel, passing over the rows whose bit is set in `disabled` (bit i:
// kernel_rows[i]): the next row of the choice order that covers the stage.
const kernel_row_t* find_enabled_kernel(int fermat, unsigned exponent, int bit_max_stage, uint64_t disabled);
// The index in kernel_rows of the kernel called `name`, or -1.
int kernel_row_index(const char* name);
// As find_kernel; where there is no row, prints the guard's message and
// returns nullptr.
const kernel_row_t* choose_kernel(int fermat, unsigned exponent, int bit_max_stage);
// Share (percent) of a block's bits for which dynamic shared memory is reserved.
int kernel_shared_percentage(int gpu_sieve_primes);

// All rows, MM table first, then the Fermat table, each in choice order.
extern const kernel_row_t kernel_rows[];
extern const int kernel_row_count;
