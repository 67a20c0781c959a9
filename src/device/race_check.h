// A check of test builds (VORN_RACE_CHECK): two threads of a block that change
// the same byte of shared memory between two barriers, neither with an atomic,
// end the process with a report. Shared memory is plain C++ storage, so stores
// cannot be hooked; instead, after each stretch a thread runs (up to a barrier
// or its end) the block's shared memory is compared with a copy from before the
// stretch, and every changed byte is charged to that thread. Atomics mark the
// bytes they touch, which any number of threads may then change.
#pragma once

#include <cstddef>

namespace vorn_layer {

#if defined(VORN_RACE_CHECK)
constexpr bool race_check = true;
// A block starts on this worker; `dynamic` is its dynamic shared memory.
void race_block_begin(const void* dynamic, size_t dynamic_bytes);
// Thread `thread` (its index in the block) reaches a barrier or returns.
void race_stretch_end(unsigned thread);
// Every live thread has reached the barrier: writes before it no longer clash.
void race_interval_end();
void race_note_atomic(const void* p, size_t bytes);
// Thread-local storage of the layer itself, which changes with every switch.
void race_exempt(const void* p, size_t bytes);
#else
constexpr bool race_check = false;
inline void race_block_begin(const void*, size_t) {}
inline void race_stretch_end(unsigned) {}
inline void race_interval_end() {}
inline void race_note_atomic(const void*, size_t) {}
inline void race_exempt(const void*, size_t) {}
#endif

}  // namespace vorn_layer
