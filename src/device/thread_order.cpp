// Parsing and printing the thread order, and the permutations of a shuffled one.
// A permutation depends only on the seed, the block and the interval, so a run
// repeats exactly whichever worker takes which block.
#include "device/thread_order.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorn_layer {

namespace {

uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Fisher-Yates with a generator keyed by (seed, block, interval).
void shuffle_ids(uint64_t seed, uint64_t block, uint64_t interval, unsigned* ids, unsigned n) {
  uint64_t state = splitmix64(splitmix64(splitmix64(seed) ^ block) ^ interval);
  for (unsigned i = n; i > 1; i--) {
    state = splitmix64(state);
    const unsigned j = (unsigned)(((state >> 32) * i) >> 32);  // uniform enough in 0 ... i-1
    const unsigned t = ids[i - 1];
    ids[i - 1] = ids[j];
    ids[j] = t;
  }
}

}  // namespace

bool parse_thread_order(const char* text, thread_order_t* order) {
  if (std::strcmp(text, "forward") == 0) {
    *order = thread_order_t{thread_order_t::forward, 0};
    return true;
  }
  if (std::strcmp(text, "reverse") == 0) {
    *order = thread_order_t{thread_order_t::reverse, 0};
    return true;
  }
  static const char prefix[] = "shuffle:";
  if (std::strncmp(text, prefix, sizeof prefix - 1) != 0) return false;
  const char* digits = text + sizeof prefix - 1;
  if (*digits < '0' || *digits > '9') return false;  // strtoull would take a sign or blanks
  char* end = nullptr;
  errno = 0;
  const unsigned long long seed = std::strtoull(digits, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *order = thread_order_t{thread_order_t::shuffle, (uint64_t)seed};
  return true;
}

void format_thread_order(const thread_order_t& order, char* text, size_t size) {
  switch (order.kind) {
    case thread_order_t::forward: std::snprintf(text, size, "forward"); break;
    case thread_order_t::reverse: std::snprintf(text, size, "reverse"); break;
    case thread_order_t::shuffle: std::snprintf(text, size, "shuffle:%llu", (unsigned long long)order.seed); break;
  }
}

void first_interval_order(const thread_order_t& order, uint64_t block, unsigned* ids, unsigned n) {
  for (unsigned i = 0; i < n; i++) ids[i] = order.kind == thread_order_t::reverse ? n - 1 - i : i;
  if (order.kind == thread_order_t::shuffle) shuffle_ids(order.seed, block, 0, ids, n);
}

void next_interval_order(const thread_order_t& order, uint64_t block, uint64_t interval, unsigned* ids, unsigned n) {
  if (order.kind == thread_order_t::shuffle) shuffle_ids(order.seed, block, interval, ids, n);
}

}  // namespace vorn_layer
