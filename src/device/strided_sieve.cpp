// The strided sieve of the host build, and the choice of sieve. The segment
// kernel tests each of up to a million primes against each 65536-bit segment,
// although a prime above 2^16 hits a segment at most once: on a CPU that is
// most of the sieve's time. Here the window is cut into ranges of equal length,
// a few rounds of them for the workers; a range takes the special primes from
// their word patterns, the primes below 2^16 in cache-sized pieces, and the
// larger primes that hit it, found by vectors from the primes' plain columns,
// which one short launch decodes from the table for the whole window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "device/layer_exec.h"
#include "device/layer_runtime.h"
#include "device/sieve_path.h"
#include "device/test_controls.h"
#include "sieve/sieve_layout.h"

namespace vorn_layer {
namespace {

constexpr sieve_path fastest = sieve_path::cpu;

bool parse_path(const char* name, sieve_path* out) {
  for (sieve_path p : {sieve_path::gpu, sieve_path::cpu}) {
    if (std::strcmp(name, sieve_path_name(p)) == 0) {
      *out = p;
      return true;
    }
  }
  return false;
}

sieve_path choose_path() {
  const char* forced = std::getenv("VORN_SIEVE_PATH");
  if (forced == nullptr || *forced == '\0') return fastest;
  sieve_path p = fastest;
  if (!parse_path(forced, &p))
    std::fprintf(stderr, "WARNING: VORN_SIEVE_PATH=%s is not gpu or cpu, using %s\n", forced, sieve_path_name(fastest));
  return p;
}

// The special-code primes: the primes from index primesNotSieved on.
struct special_table_t {
  unsigned l[primesHandledWithSpecialCode];
};
constexpr special_table_t make_special_table() {
  special_table_t t{};
  int found = 0, index = 0;
  for (unsigned n = 2; index < primesHandledWithSpecialCode; ++n) {
    bool prime = true;
    for (unsigned d = 2; d * d <= n; ++d) prime = prime && n % d != 0;
    if (!prime) continue;
    if (found++ >= primesNotSieved) t.l[index++] = n;
  }
  return t;
}
constexpr special_table_t special_table = make_special_table();
static_assert(special_table.l[0] == 13 && special_table.l[primesHandledWithSpecialCode - 1] == 251);

}  // namespace

sieve_path sieve_selected = choose_path();

const char* sieve_path_name(sieve_path path) {
  switch (path) {
    case sieve_path::gpu: return "gpu";
    case sieve_path::cpu: return "cpu";
  }
  return "?";
}

unsigned task_count(unsigned items, unsigned min_per_task) {
  unsigned tasks = 2 * (unsigned)vorn_layer_workers();
  if (min_per_task < 1) min_per_task = 1;
  if (tasks > items / min_per_task) tasks = items / min_per_task;
  return tasks < 1 ? 1 : tasks;
}

void clear_bits(unsigned* bits, unsigned c, unsigned end) {
  const unsigned first = c / 32, last = (end - 1) / 32;
  for (unsigned w = first; w <= last; ++w) {
    unsigned keep = 0;
    if (w == first) keep |= (1u << (c & 31)) - 1;
    if (w == last && (end & 31) != 0) keep |= ~((1u << (end & 31)) - 1);
    bits[w] &= keep;
  }
}

namespace {

// The special primes' bits as periodic word patterns: word j of prime l's
// pattern has bit i clear exactly when 32j + i = 0 (mod l). As 32 is
// invertible mod l, a window whose first bit to clear is pos reads its word w
// from pattern word (w + j0) mod l, j0 = -pos * 32^-1 mod l: whole words at a
// time instead of a bit (the special primes clear half the bits). A pattern
// holds l + join_block words, so that a block read from any phase needs no wrap.
constexpr unsigned join_block = 16;  // words: one 512-bit vector
typedef unsigned block_t __attribute__((vector_size(4 * join_block)));
static_assert(join_block < 2 * special_table.l[0]);

struct special_patterns_t {
  unsigned start[primesHandledWithSpecialCode];  // into words
  unsigned inv32[primesHandledWithSpecialCode];  // 32^-1 mod l
  std::vector<unsigned> words;
};

special_patterns_t make_special_patterns() {
  special_patterns_t p{};
  for (int i = 0; i < primesHandledWithSpecialCode; ++i) {
    const unsigned l = special_table.l[i];
    p.start[i] = (unsigned)p.words.size();
    for (unsigned v = 1; v < l; ++v)
      if (32 * v % l == 1) p.inv32[i] = v;
    for (unsigned j = 0; j < l + join_block; ++j) {
      unsigned w = 0xFFFFFFFFu;
      for (unsigned b = (l - 32 * j % l) % l; b < 32; b += l) w &= ~(1u << b);
      p.words.push_back(w);
    }
  }
  return p;
}

const special_patterns_t& special_patterns() {
  static const special_patterns_t p = make_special_patterns();
  return p;
}

// A pattern as a join reads it: the next block from word j of l.
struct pattern_run_t {
  const unsigned* words;
  unsigned l;
  unsigned j;
};

// The patterns of the special primes whose slots hold a bit to clear, each
// from window word w0 on; returns their count.
int pattern_runs(const unsigned short* slots, unsigned w0, pattern_run_t* runs) {
  const special_patterns_t& p = special_patterns();
  int n_runs = 0;
  for (int i = 0; i < primesHandledWithSpecialCode; ++i) {
    const unsigned l = special_table.l[i], pos = slots[i];
    if (pos < l) runs[n_runs++] = {p.words.data() + p.start[i], l, (w0 + (l - pos * p.inv32[i] % l)) % l};
  }
  return n_runs;
}

// out[0 ... w1 - w0) (a multiple of join_block) = words [w0, w1) of the AND of the copies
// (`stride` words apart; none: all ones) and of the patterns, block by block in one
// pass, in the CPU's widest vectors.
VORN_VECTOR_CLONES void join_blocks(unsigned* out, const unsigned* copies, unsigned count, size_t stride, unsigned w0,
                                    unsigned w1, pattern_run_t* runs, int n_runs) {
  for (unsigned w = w0; w < w1; w += join_block) {
    block_t acc, x;
    if (count == 0)
      acc = ~block_t{};
    else
      std::memcpy(&acc, copies + w, sizeof acc);
    for (unsigned c = 1; c < count; ++c) {
      std::memcpy(&x, copies + c * stride + w, sizeof x);
      acc &= x;
    }
    for (int i = 0; i < n_runs; ++i) {
      std::memcpy(&x, runs[i].words + runs[i].j, sizeof x);
      acc &= x;
      // Twice: a block is longer than 13 words (but shorter than 26).
      unsigned j = runs[i].j + join_block;
      j = j >= runs[i].l ? j - runs[i].l : j;
      runs[i].j = j >= runs[i].l ? j - runs[i].l : j;
    }
    std::memcpy(out + (w - w0), &acc, sizeof acc);
  }
}

struct join_job_t {
  unsigned* out;
  const unsigned* copies;
  unsigned count;
  unsigned stride;
  unsigned words;
  unsigned n_bits;
  unsigned slice_words;
  const unsigned short* slots;
};

// Words [w0, w1) of the window; the bits past n_bits in the last word stay set.
void join_task(const void* closure) {
  const join_job_t& job = *static_cast<const join_job_t*>(closure);
  const unsigned w0 = block_idx.x * job.slice_words;
  const unsigned w1 = w0 + job.slice_words < job.words ? w0 + job.slice_words : job.words;
  if (w0 >= w1) return;
  pattern_run_t runs[primesHandledWithSpecialCode];
  const int n_runs = pattern_runs(job.slots, w0, runs);
  // Whole blocks; the last one (the copies are padded to whole blocks) through a buffer.
  const unsigned whole = w0 + (w1 - w0) / join_block * join_block;
  join_blocks(job.out + w0, job.copies, job.count, job.stride, w0, whole, runs, n_runs);
  if (whole < w1) {
    unsigned tail[join_block];
    join_blocks(tail, job.copies, job.count, job.stride, whole, whole + join_block, runs, n_runs);
    std::memcpy(job.out + whole, tail, (size_t)(w1 - whole) * 4);
  }
  if (w1 == job.words && job.n_bits % 32 != 0) job.out[w1 - 1] |= ~0u << (job.n_bits % 32);
}

}  // namespace

unsigned gather_hits_plain(const unsigned* pos, const int* l, unsigned n, unsigned n_bits, unsigned* hit_pos,
                           unsigned* hit_l) {
  unsigned hits = 0;
  for (unsigned t = 0; t < n; ++t) {
    hit_pos[hits] = pos[t];
    hit_l[hits] = (unsigned)l[t];
    hits += (unsigned)((pos[t] < n_bits) & (pos[t] < (unsigned)l[t]));
  }
  return hits;
}

namespace {

#if defined(__x86_64__)
// Sixteen columns at a time, compressed into the lists in registers (a
// compressing store to memory is slow on some CPUs).
__attribute__((target("avx512f"))) unsigned gather_hits_avx512(const unsigned* pos, const int* l, unsigned n,
                                                               unsigned n_bits, unsigned* hit_pos, unsigned* hit_l) {
  const __m512i bits = _mm512_set1_epi32((int)n_bits);
  unsigned hits = 0, t = 0;
  for (; t + 16 <= n; t += 16) {
    const __m512i p = _mm512_loadu_si512(pos + t), q = _mm512_loadu_si512(l + t);
    const __mmask16 m = _mm512_cmplt_epu32_mask(p, bits) & _mm512_cmplt_epu32_mask(p, q);
    _mm512_storeu_si512(hit_pos + hits, _mm512_maskz_compress_epi32(m, p));
    _mm512_storeu_si512(hit_l + hits, _mm512_maskz_compress_epi32(m, q));
    hits += (unsigned)__builtin_popcount(m);
  }
  return hits + gather_hits_plain(pos + t, l + t, n - t, n_bits, hit_pos + hits, hit_l + hits);
}
#endif

using gather_fn = unsigned (*)(const unsigned*, const int*, unsigned, unsigned, unsigned*, unsigned*);
gather_fn choose_gather() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) return gather_hits_avx512;
#endif
  return gather_hits_plain;
}
const gather_fn gather_selected = choose_gather();

}  // namespace

unsigned gather_hits(const unsigned* pos, const int* l, unsigned n, unsigned n_bits, unsigned* hit_pos,
                     unsigned* hit_l) {
  return gather_selected(pos, l, n, n_bits, hit_pos, hit_l);
}

unsigned join_stride(unsigned n_bits) { return ((n_bits + 31) / 32 + join_block - 1) / join_block * join_block; }

void join_window(unsigned* out, const unsigned* copies, unsigned count, unsigned n_bits, const unsigned char* pinfo) {
  const unsigned words = (n_bits + 31) / 32;
  // Slices of whole blocks, a few hundred words each, spread over the workers.
  const unsigned tasks = task_count(words, 256);
  const unsigned slice = ((words + tasks - 1) / tasks + join_block - 1) / join_block * join_block;
  const join_job_t job{out,   copies, count, join_stride(n_bits),
                       words, n_bits, slice, reinterpret_cast<const unsigned short*>(pinfo) + primesNotSieved};
  launch_grid(join_task, &job, dim3((words + slice - 1) / slice), dim3(1), 0);
}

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
// At most 2^20 bits (128 KiB): the larger primes' scattered clears stay in the
// second-level cache.
constexpr unsigned max_range_bits = 1u << 20;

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
  const unsigned c0 = block_idx.x * job.columns_per_task;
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

// Clears the bits b, b + l, ... below len of a range.
inline unsigned stride_from(unsigned* bits, unsigned len, unsigned l, unsigned b) {
  for (; b < len; b += l) bits[b >> 5] &= ~(1u << (b & 31));
  return b;
}

// One range of the window: the special primes' patterns, then the small
// primes piece by piece (each carries its next hit from piece to piece), then
// the larger primes that hit it, found chunk by chunk.
void range_task(const void* closure) {
  const window_job_t& job = *static_cast<const window_job_t*>(closure);
  const unsigned start = block_idx.x * job.range_bits;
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
  launch_grid(decode_task, &job, dim3((threadsPerBlock + job.columns_per_task - 1) / job.columns_per_task), dim3(1), 0);

  // Ranges of equal length, a few rounds of them for the workers (a range
  // pays one pass over the larger primes), of at most max_range_bits each.
  const unsigned workers = (unsigned)vorn_layer_workers();
  const unsigned rounds = (n_bits + workers * max_range_bits - 1) / (workers * max_range_bits);
  const unsigned ranges = workers * (rounds > 3 ? rounds : 3);
  unsigned range_bits = ((n_bits + ranges - 1) / ranges + range_unit_bits - 1) / range_unit_bits * range_unit_bits;
  if (range_bits < min_range_bits) range_bits = min_range_bits;
  job.range_bits = range_bits;
  launch_grid(range_task, &job, dim3((n_bits + range_bits - 1) / range_bits), dim3(1), 0);
}

}  // namespace vorn_layer

const char* vorn_sieve_shape() { return vorn_layer::sieve_path_name(vorn_layer::sieve_selected); }

bool vorn_layer_set_sieve_path(const char* name) {
  if (name == nullptr) {
    vorn_layer::sieve_selected = vorn_layer::fastest;
    return true;
  }
  return vorn_layer::parse_path(name, &vorn_layer::sieve_selected);
}
