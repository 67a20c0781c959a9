// How the host build runs the sieve and its per-class set-up: with the GPU's
// kernels as they are, or in a shape that suits a CPU: the set-up as few long
// tasks over consecutive table rows instead of a block of 256 fibers per row,
// and the sieve striding each prime through the window from its bit to clear
// instead of testing every prime against every 65536-bit segment. Both give
// the same positions and bits; VORN_SIEVE_PATH names one (tests run both), the
// default is the CPU shape.
#pragma once

#include <vector>

// The sieve's plain loops compiled also for wider vectors on x86-64, chosen at
// run time by the CPU; elsewhere the baseline's vectors (NEON on aarch64).
#if defined(__x86_64__)
#define VORN_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VORN_VECTOR_CLONES
#endif

namespace vorn_cpu {

enum class sieve_path : unsigned char {
  gpu,  // the GPU's kernels on the layer
  cpu,  // the CPU shape
};

// Read by every sieve call; written only at start-up and by tests between calls.
extern sieve_path sieve_selected;

const char* sieve_path_name(sieve_path path);

// Fills bits 0 ... 65536*segments - 1 (at most max_window_bits) of bit_array as
// the segment kernel does from the prime table pinfo of R rows: a bit stays set
// exactly when no sieving prime's bit to clear is congruent to it. Runs on the
// layer's workers.
void strided_sieve(unsigned* bit_array, const unsigned char* pinfo, unsigned R, unsigned segments);

// Clears the bits b, b + l, ... below end; returns the first bit past them.
// Four a pass while four fit: the clears are independent, and a pass of one
// spends most of its instructions on the loop.
inline unsigned stride_from(unsigned* bits, unsigned end, unsigned l, unsigned b) {
  if (end > 3 * l)
    for (const unsigned end4 = end - 3 * l; b < end4; b += 4 * l) {
      bits[b >> 5] &= ~(1u << (b & 31));
      bits[(b + l) >> 5] &= ~(1u << ((b + l) & 31));
      bits[(b + 2 * l) >> 5] &= ~(1u << ((b + 2 * l) & 31));
      bits[(b + 3 * l) >> 5] &= ~(1u << ((b + 3 * l) & 31));
    }
  for (; b < end; b += l) bits[b >> 5] &= ~(1u << (b & 31));
  return b;
}

// Clears the bits pos + i*l of [start, end) (pos < l).
inline void stride(unsigned* bits, unsigned start, unsigned end, unsigned l, unsigned pos) {
  unsigned b = pos;
  if (b < start) b += (start - pos + l - 1) / l * l;
  stride_from(bits, end, l, b);
}

// The bits pos + i*l of [0, n_bits) of a prime whose first bit pos < n_bits
// (pos < l) is known to hit, and whose further hits are few: the second
// without a branch, as whether it hits is a coin toss. A miss ANDs all ones
// into a word of the window instead: low_bits (2^m - 1 for some 2^m <= n_bits)
// picks it, scattered as the misses are, so that they make no chain of stores.
inline void stride_hit(unsigned* bits, unsigned n_bits, unsigned low_bits, unsigned l, unsigned pos) {
  bits[pos >> 5] &= ~(1u << (pos & 31));
  unsigned b = pos + l;
  const unsigned m = -(unsigned)(b < n_bits);
  const unsigned at = (b & m) | (b & low_bits & ~m);
  bits[at >> 5] &= ~((1u << (at & 31)) & m);
  stride_from(bits, n_bits, l, b + l);
}

// The columns t < n whose position pos[t] hits a window of n_bits bits
// (pos[t] < n_bits and pos[t] < l[t]: l[t] stands for never), their positions
// and primes in order into hit_pos and hit_l (room for n + 16 each); returns
// their count. In the CPU's widest vectors; _plain: the same without them.
unsigned gather_hits(const unsigned* pos, const int* l, unsigned n, unsigned n_bits, unsigned* hit_pos,
                     unsigned* hit_l);
unsigned gather_hits_plain(const unsigned* pos, const int* l, unsigned n, unsigned n_bits, unsigned* hit_pos,
                           unsigned* hit_l);

// Every gather this CPU runs, the widest first (the one gather_hits takes):
// tests and benchmarks run each.
using gather_fn = unsigned (*)(const unsigned*, const int*, unsigned, unsigned, unsigned*, unsigned*);
struct gather_variant_t {
  const char* name;
  gather_fn fn;
  const char* feature;  // the instructions it needs (nullptr: none)
};
const std::vector<gather_variant_t>& gather_variants();

// The longest window: GPUSieveSize's limit, 128 Mi bits. first_hits is exact up to it.
constexpr unsigned max_window_bits = 1u << 27;

// off[i] = the distance from bit s (at most max_window_bits) to the first bit
// at or after s that prime i clears: pos[i] + j*l[i] (pos[i] < l[i]), with
// inv[i] = 1.0f / l[i]; the prime may be any up to 2^30, but at least 257.
void first_hits(const unsigned* pos, const unsigned* l, const float* inv, unsigned n, unsigned s, unsigned* off);

// The largest window whose sieve may run in copies, one per task, joined
// afterwards (128 KiB each).
constexpr unsigned max_joined_bits = 1u << 20;

// The first n_bits bits of a window into out (whole words; the bits past
// n_bits in the last word set): the AND of `count` copies, join_stride(n_bits)
// words apart, with the bits of the special-code primes cleared from their
// slots in pinfo (the special row), which the copies leave to the join. Runs
// on the layer's workers.
void join_window(unsigned* out, const unsigned* copies, unsigned count, unsigned n_bits, const unsigned char* pinfo);
// The words of a copy for join_window: whole vector blocks of the window's words.
unsigned join_stride(unsigned n_bits);

// Clears bits c ... end - 1 (c < end) and nothing else.
void clear_bits(unsigned* bits, unsigned c, unsigned end);

// The number of tasks to cut `items` into, each of at least `min_per_task`:
// two per worker, so that a worker slowed by a loaded machine delays little.
unsigned task_count(unsigned items, unsigned min_per_task);

}  // namespace vorn_cpu
