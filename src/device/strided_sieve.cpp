// The strided sieve of the host build, and the choice of sieve. The segment
// kernel tests each of up to a million primes against each 65536-bit segment,
// although a prime above 2^16 hits a segment at most once: on a CPU that is
// most of the sieve's time. Here each prime walks from its bit to clear through
// its part of the window in steps of itself. The work is split into tasks by
// ranges of the window (each fits the worker's cache) and, when the window has
// fewer ranges than the layer has workers, also by columns of the prime table;
// tasks that share a range clear bits in copies of it, joined afterwards.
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

// At most 2^20 bits (128 KiB) of the window: a range stays in a worker's cache.
constexpr unsigned max_range_bits = max_joined_bits;

struct sieve_job_t {
  unsigned* bits;
  const unsigned char* pinfo;
  unsigned R;
  unsigned n_bits;      // whole segments
  unsigned range_bits;  // whole segments
  unsigned ranges;
  unsigned slices;   // column slices per range
  unsigned* copies;  // slices > 1: one window per slice
};

// The primes of table columns [c0, c1) over bits [start, end), in the table's
// order (sieve_layout.h): the 64K rows, the crossover row, then each group's
// full row and its packed rows, whose primes follow from the run's base.
void sieve_task(unsigned* bits, const sieve_job_t& job, unsigned start, unsigned end, unsigned c0, unsigned c1,
                bool special) {
  constexpr unsigned T = threadsPerBlock;
  if (special) {
    const unsigned short* slot = reinterpret_cast<const unsigned short*>(job.pinfo) + primesNotSieved;
    for (int i = 0; i < primesHandledWithSpecialCode; ++i)
      if (slot[i] < special_table.l[i]) stride(bits, start, end, special_table.l[i], slot[i]);
  }
  const unsigned* p32 = reinterpret_cast<const unsigned*>(job.pinfo);
  const unsigned R = job.R;
  const unsigned rows64 = R < (unsigned)sieving64KCrossover ? R : (unsigned)sieving64KCrossover;
  const unsigned* row = p32 + special_row_bytes / 4;
  for (unsigned r = 0; r < rows64; ++r, row += 2 * T)
    for (unsigned t = c0; t < c1; ++t) {
      const unsigned w = row[t];
      if ((w & 0xFFFF) < (w >> 16)) stride(bits, start, end, w >> 16, w & 0xFFFF);
    }
  if (R <= (unsigned)sieving64KCrossover) return;
  row = p32 + crossover_row_offset / 4;
  for (unsigned t = c0; t < c1; ++t)
    if (row[t] < row[2 * T + t]) stride(bits, start, end, row[2 * T + t], row[t]);
  row += full_row_bytes / 4;

  unsigned base[T];
  auto group = [&](const group_format_t& g, unsigned width) {
    for (unsigned t = c0; t < c1; ++t) {
      base[t] = row[2 * T + t];
      if (row[t] < base[t]) stride(bits, start, end, base[t], row[t]);
    }
    const unsigned* packed = row + 3 * T;
    const unsigned pos_mask = (1u << g.h_shift) - 1;
    for (unsigned j = 1; j < width; j += (unsigned)g.run, packed += g.run * T)
      for (unsigned t = c0; t < c1; ++t) {
        unsigned l = base[t];
        for (int u = 0; u < g.run; ++u) {
          const unsigned e = packed[u * T + t];
          l = base[t] + 2 * ((e >> g.h_shift) & 0x7F);
          if ((e & pos_mask) < l) stride(bits, start, end, l, e & pos_mask);
        }
        base[t] = l;
      }
    row += (full_row_bytes + packed_row_bytes * (width - 1)) / 4;
  };
  const unsigned width128 = (R < (unsigned)group1M_first_row ? R : (unsigned)group1M_first_row) - group128_first_row;
  group(group_formats[0], width128);
  if (R <= (unsigned)group1M_first_row) return;
  const unsigned width1M =
      (R < (unsigned)group_large_first_row ? R : (unsigned)group_large_first_row) - group1M_first_row;
  group(group_formats[1], width1M);
  if (R <= (unsigned)group_large_first_row) return;
  group(group_formats[2], R - group_large_first_row);
}

// Task i: range i / slices, column slice i % slices. A slice of a shared
// range clears in a copy of its own (set before the launch), and the copies
// are joined after it: atomic updates would cost more than the copies.
void clear_task(const void* closure) {
  const sieve_job_t& job = *static_cast<const sieve_job_t*>(closure);
  const unsigned range = block_idx.x / job.slices, slice = block_idx.x % job.slices;
  const unsigned start = range * job.range_bits;
  const unsigned end = start + job.range_bits < job.n_bits ? start + job.range_bits : job.n_bits;
  const unsigned c0 = threadsPerBlock * slice / job.slices, c1 = threadsPerBlock * (slice + 1) / job.slices;
  unsigned* bits = job.bits;
  if (job.slices == 1)
    std::memset(bits + start / 32, 0xFF, (end - start) / 8);
  else
    bits = job.copies + (size_t)slice * (job.n_bits / 32);
  sieve_task(bits, job, start, end, c0, c1, slice == 0);
}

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

void strided_sieve(unsigned* bit_array, const unsigned char* pinfo, unsigned R, unsigned segments) {
  // Ranges of whole segments while there are enough for the workers, else
  // column slices too, each of at least 16 rows' worth of primes (a few
  // thousand): the workers are awake between the class's launches.
  unsigned range_segments = segments / task_count(segments, 1);
  if (range_segments > max_range_bits / block_size) range_segments = max_range_bits / block_size;
  sieve_job_t job{bit_array, pinfo, R,      segments * (unsigned)block_size, range_segments * (unsigned)block_size,
                  0,         1,     nullptr};
  job.ranges = (segments + range_segments - 1) / range_segments;
  const unsigned wanted = task_count(job.ranges * R, 16);
  if (job.ranges < wanted) job.slices = (wanted + job.ranges - 1) / job.ranges;
  if (job.slices > (unsigned)threadsPerBlock) job.slices = threadsPerBlock;
  if (job.slices == 1) {
    launch_grid(clear_task, &job, dim3(job.ranges), dim3(1), 0);
    return;
  }
  // A window with fewer ranges than tasks is small: its copies cost less than a launch.
  const size_t words = job.n_bits / 32;
  static thread_local std::vector<unsigned> copies;
  copies.assign(words * job.slices, 0xFFFFFFFFu);
  job.copies = copies.data();
  launch_grid(clear_task, &job, dim3(job.ranges * job.slices), dim3(1), 0);
  join_copies(bit_array, copies.data(), job.slices, (unsigned)words);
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

// out[0 ... w1 - w0) (a multiple of join_block) = words [w0, w1) of the AND of the copies
// (`stride` words apart) and of the patterns, block by block in one pass, in
// the CPU's widest vectors.
VORN_VECTOR_CLONES void join_blocks(unsigned* out, const unsigned* copies, unsigned count, size_t stride, unsigned w0,
                                    unsigned w1, pattern_run_t* runs, int n_runs) {
  for (unsigned w = w0; w < w1; w += join_block) {
    block_t acc, x;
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
  const special_patterns_t* patterns;
};

// Words [w0, w1) of the window; the bits past n_bits in the last word stay set.
void join_task(const void* closure) {
  const join_job_t& job = *static_cast<const join_job_t*>(closure);
  const unsigned w0 = block_idx.x * job.slice_words;
  const unsigned w1 = w0 + job.slice_words < job.words ? w0 + job.slice_words : job.words;
  if (w0 >= w1) return;
  const special_patterns_t& p = *job.patterns;
  pattern_run_t runs[primesHandledWithSpecialCode];
  int n_runs = 0;
  for (int i = 0; i < primesHandledWithSpecialCode; ++i) {
    const unsigned l = special_table.l[i], pos = job.slots[i];
    if (pos < l) runs[n_runs++] = {p.words.data() + p.start[i], l, (w0 + (l - pos * p.inv32[i] % l)) % l};
  }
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
  const join_job_t job{out,
                       copies,
                       count,
                       join_stride(n_bits),
                       words,
                       n_bits,
                       slice,
                       reinterpret_cast<const unsigned short*>(pinfo) + primesNotSieved,
                       &special_patterns()};
  launch_grid(join_task, &job, dim3((words + slice - 1) / slice), dim3(1), 0);
}

void join_copies(unsigned* out, const unsigned* copies, unsigned count, unsigned words) {
  // Copy by copy, so that the loops run over whole cache lines (and vectorise).
  std::memcpy(out, copies, (size_t)words * 4);
  for (unsigned c = 1; c < count; ++c) {
    const unsigned* copy = copies + (size_t)c * words;
    for (unsigned w = 0; w < words; ++w) out[w] &= copy[w];
  }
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
