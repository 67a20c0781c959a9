// The batch engines' logic over the scalar model of their lane operations (lane_model.h):
// the IFMA and AVX2 engines as they compute, on every CPU. The tests run them where the
// instructions are missing (VORN_ARITH_PATH=ifma_model, avx2_model); the program never
// chooses them.
#pragma once

#include "cpu/arith_batch.h"

namespace vorn_cpu {

void ifma_model_run(batch_shape shape, const batch_entry* entries, unsigned count);
void avx2_model_run(batch_shape shape, const batch_entry* entries, unsigned count);

}  // namespace vorn_cpu
