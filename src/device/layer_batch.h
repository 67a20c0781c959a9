// Batched work on the layer: a kernel thread hands a computation to the layer and waits,
// as at a barrier; when no thread of its block can run on, the layer runs the waiting
// computations together on the engine they name and resumes their threads with the
// results. What is computed is the engine's business, not the layer's.
#pragma once

namespace vorn_layer {

// The widest operand a batch entry holds, in 32-bit words.
constexpr int batch_max_words = 8;

// One thread's computation: the operand q and the result r of the batch's width in 32-bit
// words, least significant first, and a scalar argument e.
struct batch_entry {
  const unsigned* q;
  unsigned* r;
  unsigned e;
};

struct batch_kind;
// Computes every entry of a batch of one kind.
using batch_engine = void (*)(const batch_kind& kind, const batch_entry* entries, unsigned count);

// What entries may be computed together: the engine, the width of their operands (at most
// batch_max_words) and a variant the engine gives a meaning to.
struct batch_kind {
  batch_engine run;
  int words;
  int variant;
  bool operator==(const batch_kind&) const = default;
};

// Computes the entry {q, r, e} in a batch of its kind; returns when r is written. Inside a
// block of several threads the others run meanwhile; elsewhere it runs alone, at once.
void batch_call(const batch_kind& kind, const unsigned* q, unsigned e, unsigned* r);

// The largest count batch_run_all takes.
constexpr unsigned batch_max_entries = 1024;

// Computes `count` entries of one kind at once, in the calling thread, without waiting for
// the block's other threads (shared with idle workers where that pays, as a batch is).
void batch_run_all(const batch_kind& kind, const batch_entry* entries, unsigned count);

}  // namespace vorn_layer
