// The k range of a bit level and the filter that picks the 960 of 4620
// classes of k that can hold a factor. Pure functions shared by the driver,
// the reports and the checkpoints, so they all see the same range.
#pragma once

#include <cstdint>

#include "krange/stage.h"

// First k whose candidate (2*k*(2^p-1)+1, or k*2^n+1 when fermat != 0) has at
// least `bits` bits. Ends the process for an unsupported double Mersenne p.
uint64_t calculate_k_min(int fermat, unsigned exponent, int bits);

// calculate_k_min for any exponent, also one without kernels (the parser reads
// the bit level of a k bound with it before the line is judged); UINT64_MAX
// when the bound does not fit 64 bits.
uint64_t bit_level_first_k(int fermat, unsigned exponent, int bits);

// Last k whose candidate stays below 2^bits.
uint64_t calculate_k_max(int fermat, unsigned exponent, int bits);

// 1 when class c (k = k_min + c, modulo 2^64) can contain a factor, else 0.
int class_needed(int fermat, unsigned exponent, uint64_t k_min, int c);

// The k range a stage searches, reports and checkpoints: from the larger of
// calculate_k_min(bit_min) and k_min to calculate_k_max(bit_max), lowered to
// k_max when that is set.
void stage_k_range(const stage_t& stage, uint64_t* k_lo, uint64_t* k_hi);
