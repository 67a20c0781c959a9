// The AVX-512 IFMA engine of the batched exponentiation (x86-64 only; elsewhere it is
// never supported and the layer keeps a scalar engine).
#pragma once

#include "cpu/arith_batch.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORN_HAVE_IFMA_ENGINE 1
#else
#define VORN_HAVE_IFMA_ENGINE 0
#endif

namespace vorn_cpu {

// Whether this CPU has the instructions (AVX-512F and IFMA).
bool ifma_supported();

// The batch on the engine, for words <= 8; only where ifma_supported().
void ifma_run(batch_shape shape, const batch_entry* entries, unsigned count);

}  // namespace vorn_cpu
