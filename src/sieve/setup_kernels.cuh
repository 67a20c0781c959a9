// The kernels that prepare the sieve for a number and a class: each prime's
// modular inverse per exponent, its first bit to clear per class, and the move
// of every bit to clear on by one window. Launchers give the kernels of all
// numbers one signature, so that one choice per number serves both set-ups.
// Part of the one sieve unit (gpusieve.cu), which includes it once.
#pragma once

#include "device/gpu.h"
#if !defined(VORN_CUDA_BUILD)
#include "cpu/class_setup.h"
#include "cpu/sieve_path.h"
#endif
#include "kernels/classes.h"
#include "kernels/int_types.h"
#include "sieve/class_positions.cuh"
#include "sieve/sieve_arith.cuh"
#include "sieve/sieve_layout.h"

// The inverse of a modulo l (0 < l < 2^31), or 0 when gcd(a, l) != 1.
__device__ unsigned modularinverse(unsigned a, unsigned l) { return inverse_mod(a, l); }

namespace {

// Block 0 serves the special-code primes (threads 5 ... 53), whose bits to
// clear are 16-bit slots of the special row; block b >= 1 serves row b - 1,
// whose thread t owns the bits outside row_mask of word t of the row.
// Scalars only: every prime's state stays in registers.
__device__ __forceinline__ bool special_thread(int t) { return t >= primesNotSieved && t < first_row_prime; }

// Per exponent: inv(l) = Delta^-1 mod l with Delta = 4620 * (q(k) - 1)/k, the
// step of the candidate from one bit to the next. The inverse is 0 when l
// divides Delta (then l divides no candidate at all).
template <bool Fermat, unsigned FixedExponent>
__device__ __forceinline__ void modular_inverses(unsigned exponent, int* rowinfo) {
  const unsigned e = FixedExponent ? FixedExponent : exponent;
  const int t = (int)threadIdx.x;
  int i;
  if (blockIdx.x == 0) {
    if (t < primesNotSieved || t >= first_row_prime) return;
    i = t;
  } else {
    i = first_row_prime + threadsPerBlock * ((int)blockIdx.x - 1) + t;
  }
  const unsigned l = (unsigned)rowinfo[ri_pairs + 2 * i];
  const double inv_l = 1.0 / l;
  const unsigned delta = mulmod(CLASS_MODULUS % l, k_multiplier<Fermat>(e, l, inv_l), l, inv_l);
  rowinfo[ri_pairs + 2 * i + 1] = (int)modularinverse(delta, l);
}

// The positions follow from the inverses alone, so every number shares this body.
__device__ __forceinline__ void bit_to_clear(int96 k_base, int* rowinfo, unsigned char* pinfo) {
  const unsigned long long k = ((unsigned long long)k_base.d[1] << 32) | k_base.d[0];
  const unsigned long long j = k / CLASS_MODULUS;
  const unsigned c = (unsigned)(k - j * CLASS_MODULUS);
  const int t = (int)threadIdx.x;
  if (blockIdx.x == 0) {
    if (special_thread(t)) set_special_position(j, c, rowinfo, pinfo, t);
    return;
  }
  set_row_position(j, c, rowinfo, pinfo, (int)blockIdx.x - 1, t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels of the per-exponent and per-class set-up, and their launchers

// The set-up kernels of one number behind one signature: the exponent goes to
// the kernels that take it; the grid has the special block and one per row.
struct setup_kernels_t {
  void (*inverses)(unsigned exponent, dim3 grid, int* rowinfo);
  void (*bit_to_clear)(unsigned exponent, dim3 grid, int96 k_base, int* rowinfo, unsigned char* pinfo);
};

__global__ void __launch_bounds__(threadsPerBlock, 1) CalcModularInverses(unsigned p, int* rowinfo) {
  modular_inverses<false, 0>(p, rowinfo);
}
__global__ void __launch_bounds__(threadsPerBlock, 1) CalcModularInversesFermat(int n, int* rowinfo) {
  modular_inverses<true, 0>((unsigned)n, rowinfo);
}
__global__ void __launch_bounds__(threadsPerBlock, 1)
    CalcBitToClear(unsigned, int96 k_base, int* rowinfo, unsigned char* pinfo) {
  bit_to_clear(k_base, rowinfo, pinfo);
}
__global__ void __launch_bounds__(threadsPerBlock, 1)
    CalcBitToClearFermat(int, int96 k_base, int* rowinfo, unsigned char* pinfo) {
  bit_to_clear(k_base, rowinfo, pinfo);
}

static void inverses_generic(unsigned p, dim3 grid, int* rowinfo) {
  VORN_LAUNCH(CalcModularInverses, grid, dim3(threadsPerBlock), 0, p, rowinfo);
}
static void bit_to_clear_generic(unsigned p, dim3 grid, int96 k_base, int* rowinfo, unsigned char* pinfo) {
  VORN_LAUNCH(CalcBitToClear, grid, dim3(threadsPerBlock), 0, p, k_base, rowinfo, pinfo);
}
static void inverses_fermat(unsigned n, dim3 grid, int* rowinfo) {
  VORN_LAUNCH(CalcModularInversesFermat, grid, dim3(threadsPerBlock), 0, (int)n, rowinfo);
}
static void bit_to_clear_fermat(unsigned n, dim3 grid, int96 k_base, int* rowinfo, unsigned char* pinfo) {
  VORN_LAUNCH(CalcBitToClearFermat, grid, dim3(threadsPerBlock), 0, (int)n, k_base, rowinfo, pinfo);
}

// The double Mersenne kernels: the generic bodies with p fixed.
#define VORN_MM_SIEVE_KERNELS(P)                                                                         \
  __global__ void __launch_bounds__(threadsPerBlock, 1) CalcModularInversesM##P(int* rowinfo) {          \
    modular_inverses<false, P>(P, rowinfo);                                                              \
  }                                                                                                      \
  __global__ void __launch_bounds__(threadsPerBlock, 1)                                                  \
      CalcBitToClearM##P(int96 k_base, int* rowinfo, unsigned char* pinfo) {                             \
    bit_to_clear(k_base, rowinfo, pinfo);                                                                \
  }                                                                                                      \
  static void inverses_M##P(unsigned, dim3 grid, int* rowinfo) {                                         \
    VORN_LAUNCH(CalcModularInversesM##P, grid, dim3(threadsPerBlock), 0, rowinfo);                       \
  }                                                                                                      \
  static void bit_to_clear_M##P(unsigned, dim3 grid, int96 k_base, int* rowinfo, unsigned char* pinfo) { \
    VORN_LAUNCH(CalcBitToClearM##P, grid, dim3(threadsPerBlock), 0, k_base, rowinfo, pinfo);             \
  }
VORN_MM_SIEVE_KERNELS(31)
VORN_MM_SIEVE_KERNELS(61)
VORN_MM_SIEVE_KERNELS(89)
VORN_MM_SIEVE_KERNELS(107)
VORN_MM_SIEVE_KERNELS(127)
#undef VORN_MM_SIEVE_KERNELS

// The one choice of set-up kernels per number: MM_p with p fixed where a
// kernel exists for it, else the kernels that take the exponent.
static setup_kernels_t setup_kernels_for(int fermat, unsigned exponent) {
  if (fermat) return {inverses_fermat, bit_to_clear_fermat};
  switch (exponent) {
    case 31: return {inverses_M31, bit_to_clear_M31};
    case 61: return {inverses_M61, bit_to_clear_M61};
    case 89: return {inverses_M89, bit_to_clear_M89};
    case 107: return {inverses_M107, bit_to_clear_M107};
    case 127: return {inverses_M127, bit_to_clear_M127};
    default: return {inverses_generic, bit_to_clear_generic};
  }
}

// Moves every prime's bit to clear to the next window.
__global__ void __launch_bounds__(threadsPerBlock, 1) AdvanceBitToClear(int S, int* rowinfo, unsigned char* pinfo) {
  const int t = (int)threadIdx.x;
  if (blockIdx.x == 0) {
    if (special_thread(t)) advance_special_slot(S, rowinfo, pinfo, t);
    return;
  }
  advance_row_word(S, rowinfo, pinfo, (int)blockIdx.x - 1, t);
}

// The per-class set-ups as the build serves them; `grid` has the special block
// and one block per row.
// `inverses` names the inverses in rowinfo (a new number for every computation
// of them, 0 for none).
inline void bit_to_clear_served(const setup_kernels_t& kernels, unsigned exponent, dim3 grid, int96 k_base,
                                int* rowinfo, unsigned char* pinfo, [[maybe_unused]] unsigned long long inverses) {
#if !defined(VORN_CUDA_BUILD)
  if (vorn_cpu::sieve_selected == vorn_cpu::sieve_path::cpu) {
    vorn_cpu::bit_to_clear_rows(u64_from_int96(k_base), (int)grid.x - 1, rowinfo, pinfo, inverses);
    return;
  }
#endif
  kernels.bit_to_clear(exponent, grid, k_base, rowinfo, pinfo);
}

inline void advance_served(int S, dim3 grid, int* rowinfo, unsigned char* pinfo) {
#if !defined(VORN_CUDA_BUILD)
  if (vorn_cpu::sieve_selected == vorn_cpu::sieve_path::cpu) {
    vorn_cpu::advance_rows(S, (int)grid.x - 1, rowinfo, pinfo);
    return;
  }
#endif
  VORN_LAUNCH(AdvanceBitToClear, grid, dim3(threadsPerBlock), 0, S, rowinfo, pinfo);
}

// The set-up of a class and the sieve of its first n_bits bits (whole words
// of bit_array; the bits past n_bits in the last word are left as they are)
// in one launch, where the build has such a shape; false where the caller must
// run the two itself. Without store_positions the rows' positions in pinfo are
// left stale (no window of the class follows).
inline bool first_window_served([[maybe_unused]] dim3 grid, [[maybe_unused]] int96 k_base,
                                [[maybe_unused]] int* rowinfo, [[maybe_unused]] unsigned char* pinfo,
                                [[maybe_unused]] unsigned long long inverses, [[maybe_unused]] unsigned* bit_array,
                                [[maybe_unused]] unsigned n_bits, [[maybe_unused]] bool store_positions) {
#if !defined(VORN_CUDA_BUILD)
  if (vorn_cpu::sieve_selected == vorn_cpu::sieve_path::cpu)
    return vorn_cpu::first_window_rows(u64_from_int96(k_base), (int)grid.x - 1, rowinfo, pinfo, inverses, bit_array,
                                       n_bits, store_positions);
#endif
  return false;
}
