// Where each sieving prime clears its first bit for a class, and how that bit moves on by
// a window: the position arithmetic that the GPU's set-up kernels (setup_kernels.cuh) and
// the CPU shape of the set-up (cpu/class_setup.cpp) share, on the tables of sieve_layout.h.
#pragma once

#include "device/gpu.h"
#include "kernels/classes.h"
#include "sieve/sieve_arith.cuh"
#include "sieve/sieve_layout.h"

namespace {

// Column t of row r: its prime's index in the pairs, and the word that holds its position.
__device__ __forceinline__ int row_prime_index(const int* rowinfo, int r, int t) {
  return rowinfo[ri_first_prime + r] + rowinfo[ri_stride + r] * t;
}

__device__ __forceinline__ unsigned* row_word(const int* rowinfo, unsigned char* pinfo, int r, int t) {
  return reinterpret_cast<unsigned*>(pinfo + rowinfo[ri_offset + r]) + t;
}

// l^-1 mod 4620 for every residue l mod 4620 prime to 4620 (0 elsewhere).
struct class_inverse_table_t {
  unsigned short v[CLASS_MODULUS];
};
constexpr class_inverse_table_t make_class_inverses() {
  class_inverse_table_t table{};
  for (unsigned a = 1; a < CLASS_MODULUS; ++a) table.v[a] = (unsigned short)inverse_mod(a, CLASS_MODULUS);
  return table;
}
__device__ const class_inverse_table_t class_inverses = make_class_inverses();

// Per class: pos(l) = -q(k_base) * inv(l) mod l, the first bit whose
// candidate l divides. A prime without an inverse gets the position l, which
// the sieve and the advance treat as "never".
//
// With q(k) = m*k + 1 and Delta = 4620*m, inv(l)*m = 1/4620 (mod l), so
// q(k_base)*inv(l) = k_base/4620 + inv(l): the position needs neither a power
// of 2 nor a 64-bit remainder per prime. The class's k_base = 4620*j + c
// (k_base < 2^64, so j < 2^52) gives k_base/4620 = j + c/4620, and c/4620 mod l
// is the exact quotient (c + t*l)/4620 with t = -c * l^-1 mod 4620.
__device__ __forceinline__ unsigned class_position(unsigned long long j, unsigned c, const int* rowinfo, int i) {
  const unsigned l = (unsigned)rowinfo[ri_pairs + 2 * i];
  const unsigned inv = (unsigned)rowinfo[ri_pairs + 2 * i + 1];
  if (inv == 0) return l;
  const unsigned t = (CLASS_MODULUS - c) * class_inverses.v[l % CLASS_MODULUS] % CLASS_MODULUS;
  const unsigned c_part = (unsigned)((c + (unsigned long long)t * l) / CLASS_MODULUS);  // 0 ... l
  unsigned s = reduce52(j, l, 1.0 / l) + c_part + inv;                                  // below 3l
  if (s >= l) s -= l;
  if (s >= l) s -= l;
  return s == 0 ? 0 : l - s;
}

// The slot of special thread t, and word t of row r, for the class whose
// k_base is 4620*j + c.
__device__ __forceinline__ void set_special_position(unsigned long long j, unsigned c, const int* rowinfo,
                                                     unsigned char* pinfo, int t) {
  reinterpret_cast<unsigned short*>(pinfo)[t] = (unsigned short)class_position(j, c, rowinfo, t);
}
__device__ __forceinline__ void set_row_position(unsigned long long j, unsigned c, const int* rowinfo,
                                                 unsigned char* pinfo, int r, int t) {
  unsigned* word = row_word(rowinfo, pinfo, r, t);
  const unsigned mask = (unsigned)rowinfo[ri_mask + r];
  *word = (*word & mask) | class_position(j, c, rowinfo, row_prime_index(rowinfo, r, t));
}

// The word of column t of row r moved on by S bits.
__device__ __forceinline__ void advance_row_word(int S, const int* rowinfo, unsigned char* pinfo, int r, int t) {
  unsigned* word = row_word(rowinfo, pinfo, r, t);
  const unsigned mask = (unsigned)rowinfo[ri_mask + r];
  const unsigned l = (unsigned)rowinfo[ri_pairs + 2 * row_prime_index(rowinfo, r, t)];
  *word = (*word & mask) | advanced(*word & ~mask, l, S);
}
__device__ __forceinline__ void advance_special_slot(int S, const int* rowinfo, unsigned char* pinfo, int t) {
  unsigned short* slot = reinterpret_cast<unsigned short*>(pinfo) + t;
  *slot = (unsigned short)advanced(*slot, (unsigned)rowinfo[ri_pairs + 2 * t], S);
}

}  // namespace
