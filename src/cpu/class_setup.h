// The per-class set-up of the sieve in the CPU shape: the bits to clear of every sieving
// prime for a class, their move by a window, and a class's first window sieved in the
// same launch, as few tasks over consecutive table rows instead of the GPU's block of
// 256 threads per row. They give the positions and bits of the GPU's set-up kernels
// (sieve/setup_kernels.cuh, whose *_served functions choose). `rows` is the number of
// table rows; k the class's k_base.
#pragma once

namespace vorn_cpu {

// The bits to clear of the special slots and of every row for the class k. `inverses`
// names the inverses in rowinfo (a new number for every computation of them, 0 for none):
// a later class of the same inverses, close enough, follows from the last one by a step.
void bit_to_clear_rows(unsigned long long k, int rows, int* rowinfo, unsigned char* pinfo, unsigned long long inverses);

// Every bit to clear moved on by S bits, to the next window.
void advance_rows(int S, int rows, int* rowinfo, unsigned char* pinfo);

// The set-up of the class k and the sieve of its first n_bits bits into bit_array (whole
// words; the bits past n_bits in the last word are left as they are) in one launch, for a
// window of at most max_joined_bits; false, doing nothing, for another. Without
// store_positions the rows' positions in pinfo are left stale (no window of the class
// follows).
bool first_window_rows(unsigned long long k, int rows, int* rowinfo, unsigned char* pinfo, unsigned long long inverses,
                       unsigned* bit_array, unsigned n_bits, bool store_positions);

}  // namespace vorn_cpu
