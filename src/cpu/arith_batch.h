// The batched exponentiation of the host build: a kernel thread hands its 2^(2^e) mod q
// to the layer and waits (device/layer_batch.h); when no thread of its block can run on,
// the layer computes the waiting exponentiations together on the selected SIMD engine and
// resumes the threads with them.
#pragma once

#include "device/layer_batch.h"

namespace vorn_cpu {

using vorn_layer::batch_entry;
using vorn_layer::batch_max_words;

// What one batch is computed on: the width, and J > 0 when every q is 1 modulo 2^(32J).
struct batch_shape {
  int words;
  int fermat_words;
  bool operator==(const batch_shape&) const = default;
};

// The engine behind the batch: all entries at once (the selected SIMD engine).
void batch_run(batch_shape shape, const batch_entry* entries, unsigned count);

// The layer's face of batch_run: the kind carries the shape.
void batch_run_kind(const vorn_layer::batch_kind& kind, const batch_entry* entries, unsigned count);

// r = 2^(2^e) mod q for odd q >= 3 of the shape, e >= 1, fully reduced. Returns when r is
// written; inside a block of several threads the others run meanwhile.
inline void batch_pow2_pow2_mod(batch_shape shape, const unsigned* q, unsigned e, unsigned* r) {
  vorn_layer::batch_call(vorn_layer::batch_kind{batch_run_kind, shape.words, shape.fermat_words}, q, e, r);
}

// The same for `count` entries at once (at most vorn_layer::batch_max_entries), computed by
// the calling thread without waiting for the others of its block.
inline void batch_pow2_pow2_mod_all(batch_shape shape, const batch_entry* entries, unsigned count) {
  vorn_layer::batch_run_all(vorn_layer::batch_kind{batch_run_kind, shape.words, shape.fermat_words}, entries, count);
}

}  // namespace vorn_cpu
