// The AVX2 engine of the batched exponentiation (x86-64 only; elsewhere it is never
// supported and the layer keeps a scalar engine).
#pragma once

#include "cpu/arith_batch.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORN_HAVE_AVX2_ENGINE 1
#else
#define VORN_HAVE_AVX2_ENGINE 0
#endif

namespace vorn_cpu {

// Whether this CPU has the instructions (AVX2).
bool avx2_supported();

// The batch on the engine, for words <= 8; only where avx2_supported().
void avx2_run(batch_shape shape, const batch_entry* entries, unsigned count);

}  // namespace vorn_cpu
