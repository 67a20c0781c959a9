// One class of a stage on the GPU, window by window: sieve, clear the excess,
// factoring kernel, check record, then the progress line and the factors.
#pragma once

#include <cstdint>

#include "mystuff.h"

// Tests every k = k_base + 4620*i <= k_max that survives the sieve; returns the
// number of factors found in the class.
int tf_class_barrett92_gs(uint64_t k_base, uint64_t k_max, mystuff_t* mystuff);
