// The order in which the threads of a block run between two barriers: by index,
// by index backwards, or a permutation drawn from a seed for every block and every
// barrier interval. A GPU fixes no order, so a kernel whose result changes with it
// is wrong there even when it passes here in one order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn_layer {

struct thread_order_t {
  enum kind_t : uint8_t { forward, reverse, shuffle } kind = forward;
  uint64_t seed = 0;  // shuffle only
};

// "forward", "reverse" or "shuffle:SEED" with SEED a decimal number below 2^64;
// false (and *order unchanged) for anything else.
bool parse_thread_order(const char* text, thread_order_t* order);

// The text that parse_thread_order reads back to the same order.
void format_thread_order(const thread_order_t& order, char* text, size_t size);

// Thread ids 0 ... n-1 in the order of the block's first interval.
void first_interval_order(const thread_order_t& order, uint64_t block, unsigned* ids, unsigned n);

// The order of a later interval from the threads that reached its opening
// barrier, in the order they ran the interval before: kept for forward and
// reverse (it is already sorted), drawn afresh for shuffle.
void next_interval_order(const thread_order_t& order, uint64_t block, uint64_t interval, unsigned* ids, unsigned n);

}  // namespace vorn_layer
