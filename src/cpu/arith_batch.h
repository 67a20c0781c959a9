// The batched exponentiation of the host build: a kernel thread hands its 2^(2^e) mod q
// to the layer and waits; when no thread of its block can run on, the layer computes the
// waiting exponentiations together on a SIMD engine and resumes the threads with them.
#pragma once

namespace vorn_layer {

// The widest q a batch entry holds, in 32-bit words.
constexpr int batch_max_words = 8;

// One thread's exponentiation: q and r are `words` 32-bit words, least significant first.
struct batch_entry {
  const unsigned* q;
  unsigned* r;
  unsigned e;
};

// What one batch is computed on: the width, and J > 0 when every q is 1 modulo 2^(32J).
struct batch_shape {
  int words;
  int fermat_words;
  bool operator==(const batch_shape&) const = default;
};

// r = 2^(2^e) mod q for odd q >= 3 of the shape, e >= 1, fully reduced. Returns when r is
// written; inside a block of several threads the others run meanwhile.
void batch_pow2_pow2_mod(batch_shape shape, const unsigned* q, unsigned e, unsigned* r);

// The engine behind the batch: all entries at once (the selected SIMD engine).
void batch_run(batch_shape shape, const batch_entry* entries, unsigned count);

}  // namespace vorn_layer
