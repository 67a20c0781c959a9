// The strided sieve of the host build. The segment kernel tests each of up to
// a million primes against each 65536-bit segment, although a prime above 2^16
// hits a segment at most once: on a CPU that is most of the sieve's time. Here
// the window is cut into ranges of equal length, a few rounds of them for the
// workers; a range takes the special primes from their word patterns, the
// primes below 2^16 in cache-sized pieces, and the larger primes that hit it,
// found by vectors from the primes' plain columns, which one short launch
// decodes from the table for the whole window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cpu/sieve_path.h"
#include "cpu/sieve_patterns.h"
#include "device/layer_exec.h"
#include "device/layer_runtime.h"
#include "device/test_controls.h"
#include "sieve/sieve_layout.h"

namespace vorn_cpu {
namespace {

// The window's sieving primes in plain columns, decoded from the table once
// per window so that each range reads them as vectors: the bit to clear
// (below the prime), the prime and its reciprocal. The primes below 2^16 (the
// 64K rows) come first, then the larger ones. An entry without a bit to clear
// gets a prime above any window, so that it never hits.
constexpr unsigned no_prime = 1u << 30;

// The larger primes' first hits are found chunk by chunk from a range's start.
constexpr unsigned hit_chunk = 1024;
// The small primes clear a range in pieces that stay in the first-level cache.
constexpr unsigned small_piece_bits = 1u << 18;
// A range's bits are whole pattern blocks; most ranges hold at least a piece.
constexpr unsigned range_unit_bits = 32 * join_block;
constexpr unsigned min_range_bits = small_piece_bits;
// At most 2^21 bits (256 KiB): the larger primes' scattered clears stay in a
// second-level cache of 512 KiB or more.
constexpr unsigned max_range_bits = 1u << 21;

struct window_job_t {
  unsigned* bits;
  const unsigned char* pinfo;
  unsigned R;
  unsigned n_bits;
  unsigned range_bits;
  unsigned rows64;       // small primes per column
  unsigned large_slots;  // larger primes (and unused slots of packed runs) per column
  unsigned columns_per_task;
  unsigned* pos;
  unsigned* l;
  float* inv;
};

void put_prime(const window_job_t& job, size_t i, unsigned pos, unsigned l) {
  const bool live = pos < l;
  job.pos[i] = live ? pos : no_prime - 1;
  job.l[i] = live ? l : no_prime;
  job.inv[i] = 1.0f / (float)job.l[i];
}

// The slots of a group of `width` rows: its full row and whole runs of packed entries.
unsigned group_slots(const group_format_t& g, unsigned width) {
  return width == 0 ? 0 : 1 + (width - 1 + (unsigned)g.run - 1) / (unsigned)g.run * (unsigned)g.run;
}

struct group_widths_t {
  unsigned w128, w1M, wlarge;
};
group_widths_t group_widths(unsigned R) {
  auto clamp = [R](int first, int end) {
    return R <= (unsigned)first ? 0u : (R < (unsigned)end ? R : (unsigned)end) - first;
  };
  return {clamp(group128_first_row, group1M_first_row), clamp(group1M_first_row, group_large_first_row),
          clamp(group_large_first_row, 1 << 30)};
}

// The table's columns of one task, in its order (sieve_layout.h): the 64K
// rows, the crossover row, then each group's full row and its packed rows,
// whose primes follow from the run's base.
void decode_columns(const window_job_t& job, unsigned c0, unsigned c1) {
  constexpr unsigned T = threadsPerBlock;
  const unsigned* p32 = reinterpret_cast<const unsigned*>(job.pinfo);
  const group_widths_t widths = group_widths(job.R);
  for (unsigned t = c0; t < c1; ++t) {
    const unsigned* row = p32 + special_row_bytes / 4;
    size_t i = (size_t)t * job.rows64;
    for (unsigned r = 0; r < job.rows64; ++r, row += 2 * T) put_prime(job, i++, row[t] & 0xFFFF, row[t] >> 16);
    if (job.large_slots == 0) continue;
    i = (size_t)T * job.rows64 + (size_t)t * job.large_slots;
    row = p32 + crossover_row_offset / 4;
    put_prime(job, i++, row[t], row[2 * T + t]);
    row += full_row_bytes / 4;
    auto group = [&](const group_format_t& g, unsigned width) {
      if (width == 0) return;
      unsigned base = row[2 * T + t];
      put_prime(job, i++, row[t], base);
      const unsigned* packed = row + 3 * T;
      const unsigned pos_mask = (1u << g.h_shift) - 1;
      for (unsigned j = 1; j < width; j += (unsigned)g.run, packed += g.run * T) {
        unsigned l = base;
        for (int u = 0; u < g.run; ++u) {
          const unsigned e = packed[u * T + t];
          l = base + 2 * ((e >> g.h_shift) & 0x7F);
          put_prime(job, i++, e & pos_mask, l);
        }
        base = l;
      }
      row += (full_row_bytes + packed_row_bytes * (width - 1)) / 4;
    };
    group(group_formats[0], widths.w128);
    group(group_formats[1], widths.w1M);
    group(group_formats[2], widths.wlarge);
  }
}

void decode_task(const void* closure) {
  const window_job_t& job = *static_cast<const window_job_t*>(closure);
  constexpr unsigned T = threadsPerBlock;
  const unsigned c0 = vorn_layer::block_idx.x * job.columns_per_task;
  const unsigned c1 = c0 + job.columns_per_task < T ? c0 + job.columns_per_task : T;
  decode_columns(job, c0, c1);
}

// dst[0 ... n) = src[0 ... n) (src 64-byte aligned, n a multiple of 16) by
// stores that bypass the caches where the CPU has them.
void stream_words(unsigned* dst, const unsigned* src, unsigned n) {
#if defined(__x86_64__)
  if (reinterpret_cast<uintptr_t>(dst) % 16 == 0) {
    for (unsigned w = 0; w < n; w += 4)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + w), _mm_load_si128(reinterpret_cast<const __m128i*>(src + w)));
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(dst, src, (size_t)n * 4);
}

// One range of the window: the special primes' patterns, then the small
// primes piece by piece (each carries its next hit from piece to piece), then
// the larger primes that hit it, found chunk by chunk.
void range_task(const void* closure) {
  const window_job_t& job = *static_cast<const window_job_t*>(closure);
  const unsigned start = vorn_layer::block_idx.x * job.range_bits;
  const unsigned end = start + job.range_bits < job.n_bits ? start + job.range_bits : job.n_bits;
  const unsigned len = end - start;
  // The range is sieved in the worker's own buffer and then streamed into the
  // window: clearing bits in place would first fetch each line from the cache
  // of the core that last held it (another range's worker, or the kernel's).
  static thread_local std::vector<unsigned> own;
  own.resize(job.range_bits / 32 + 16);
  unsigned* bits = own.data() + (16 - (reinterpret_cast<uintptr_t>(own.data()) / 4 & 15)) % 16;

  pattern_run_t runs[primesHandledWithSpecialCode];
  const int n_runs =
      pattern_runs(reinterpret_cast<const unsigned short*>(job.pinfo) + primesNotSieved, start / 32, runs);
  join_blocks(bits, nullptr, 0, 0, start / 32, end / 32, runs, n_runs);

  static thread_local std::vector<unsigned> next;
  const unsigned n_small = threadsPerBlock * job.rows64;
  next.resize(n_small);
  first_hits(job.pos, job.l, job.inv, n_small, start, next.data());
  for (unsigned piece = 0; piece < len; piece += small_piece_bits) {
    const unsigned piece_len = len - piece < small_piece_bits ? len - piece : small_piece_bits;
    unsigned* piece_bits = bits + piece / 32;
    for (unsigned i = 0; i < n_small; ++i) next[i] = stride_from(piece_bits, piece_len, job.l[i], next[i]) - piece_len;
  }

  const size_t n_large = (size_t)threadsPerBlock * job.large_slots;
  const unsigned* l = job.l + n_small;
  unsigned off[hit_chunk], hit_pos[hit_chunk + 16], hit_l[hit_chunk + 16];
  for (size_t c = 0; c < n_large; c += hit_chunk) {
    const unsigned n = n_large - c < hit_chunk ? (unsigned)(n_large - c) : hit_chunk;
    first_hits(job.pos + n_small + c, l + c, job.inv + n_small + c, n, start, off);
    const unsigned hits = gather_hits(off, reinterpret_cast<const int*>(l + c), n, len, hit_pos, hit_l);
    for (unsigned h = 0; h < hits; ++h) stride_from(bits, len, hit_l[h], hit_pos[h]);
  }
  stream_words(job.bits + start / 32, bits, len / 32);
}

}  // namespace

VORN_VECTOR_CLONES void first_hits(const unsigned* pos, const unsigned* l, const float* inv, unsigned n, unsigned s,
                                   unsigned* off) {
  for (unsigned i = 0; i < n; ++i) {
    const int m = (int)l[i];
    const int d = (int)(s - pos[i]);
    // Within one of d / m for windows of up to 2^27 bits: one correction either way.
    const int q = (int)((float)d * inv[i]);
    int r = d - q * m;
    r += r < 0 ? m : 0;
    r -= r >= m ? m : 0;
    off[i] = (unsigned)(r == 0 ? 0 : m - r);
  }
}

void strided_sieve(unsigned* bit_array, const unsigned char* pinfo, unsigned R, unsigned segments) {
  const unsigned n_bits = segments * (unsigned)block_size;
  if (n_bits > max_window_bits) {
    std::fprintf(stderr, "ERROR: a sieve window of %u bits is longer than %u\n", n_bits, max_window_bits);
    std::exit(1);
  }
  window_job_t job{};
  job.bits = bit_array;
  job.pinfo = pinfo;
  job.R = R;
  job.n_bits = n_bits;
  job.rows64 = R < (unsigned)sieving64KCrossover ? R : (unsigned)sieving64KCrossover;
  if (R > (unsigned)sieving64KCrossover) {
    const group_widths_t w = group_widths(R);
    job.large_slots = 1 + group_slots(group_formats[0], w.w128) + group_slots(group_formats[1], w.w1M) +
                      group_slots(group_formats[2], w.wlarge);
  }
  const size_t entries = (size_t)threadsPerBlock * (job.rows64 + job.large_slots);
  static thread_local std::vector<unsigned> pos, l;
  static thread_local std::vector<float> inv;
  pos.resize(entries);
  l.resize(entries);
  inv.resize(entries);
  job.pos = pos.data();
  job.l = l.data();
  job.inv = inv.data();
  const unsigned decode_tasks = task_count(threadsPerBlock, 4);
  job.columns_per_task = (threadsPerBlock + decode_tasks - 1) / decode_tasks;
  vorn_layer::launch_grid(decode_task, &job, dim3((threadsPerBlock + job.columns_per_task - 1) / job.columns_per_task),
                          dim3(1), 0);

  // Ranges of equal length, whole rounds of them for the workers, at least two
  // (a late worker holds up less of the window), but few: each range pays a
  // pass over the larger primes.
  const unsigned workers = (unsigned)vorn_layer_workers();
  const unsigned rounds = (n_bits + workers * max_range_bits - 1) / (workers * max_range_bits);
  const unsigned ranges = workers * (rounds > 2 ? rounds : 2);
  unsigned range_bits = ((n_bits + ranges - 1) / ranges + range_unit_bits - 1) / range_unit_bits * range_unit_bits;
  if (range_bits < min_range_bits) range_bits = min_range_bits;
  job.range_bits = range_bits;
  vorn_layer::launch_grid(range_task, &job, dim3((n_bits + range_bits - 1) / range_bits), dim3(1), 0);
}

}  // namespace vorn_cpu
