// The special primes' periodic word patterns, and the join of the first
// window's copies, which ANDs them in.
#include "cpu/sieve_patterns.h"

#include <cstring>
#include <vector>

#include "cpu/sieve_path.h"
#include "device/layer_exec.h"
#include "sieve/sieve_layout.h"

namespace vorn_cpu {
namespace {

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

}  // namespace

int pattern_runs(const unsigned short* slots, unsigned w0, pattern_run_t* runs) {
  const special_patterns_t& p = special_patterns();
  int n_runs = 0;
  for (int i = 0; i < primesHandledWithSpecialCode; ++i) {
    const unsigned l = special_table.l[i], pos = slots[i];
    if (pos < l) runs[n_runs++] = {p.words.data() + p.start[i], l, (w0 + (l - pos * p.inv32[i] % l)) % l};
  }
  return n_runs;
}

// A chunk at a time, small enough to stay in the first-level cache: the
// copies ANDed into it, then each pattern in turn, block by block. (With the
// patterns as the inner loop, a 64-byte block of generic vectors is spilled
// through the stack on CPUs without 512-bit vectors, at many times the cost.)
constexpr unsigned join_chunk = 64 * join_block;
typedef unsigned half_block_t __attribute__((vector_size(32)));

// The n words of o ANDed with R patterns together: each pattern's next word
// is a chain of dependent steps, which R of them overlap.
template <int R>
__attribute__((always_inline)) inline void and_runs(unsigned* __restrict o, unsigned n, pattern_run_t* runs) {
  unsigned j[R];
  for (int q = 0; q < R; ++q) j[q] = runs[q].j;
  for (unsigned b = 0; b < n; b += join_block) {
    // In explicit vectors: the compiler leaves a loop over the block's words scalar.
    for (unsigned i = 0; i < join_block; i += 8) {
      half_block_t x, y;
      std::memcpy(&x, o + b + i, sizeof x);
      for (int q = 0; q < R; ++q) {
        std::memcpy(&y, runs[q].words + j[q] + i, sizeof y);
        x &= y;
      }
      std::memcpy(o + b + i, &x, sizeof x);
    }
    for (int q = 0; q < R; ++q) {
      // Twice: a block is longer than 13 words (but shorter than 26).
      const unsigned l = runs[q].l;
      unsigned v = j[q] + join_block;
      v = v >= l ? v - l : v;
      j[q] = v >= l ? v - l : v;
    }
  }
  for (int q = 0; q < R; ++q) runs[q].j = j[q];
}

VORN_VECTOR_CLONES void join_blocks(unsigned* __restrict out, const unsigned* __restrict copies, unsigned count,
                                    size_t stride, unsigned w0, unsigned w1, pattern_run_t* runs, int n_runs) {
  for (unsigned c0 = w0; c0 < w1; c0 += join_chunk) {
    const unsigned n = w1 - c0 < join_chunk ? w1 - c0 : join_chunk;
    unsigned* __restrict o = out + (c0 - w0);
    if (count == 0) {
      for (unsigned i = 0; i < n; ++i) o[i] = ~0u;
    } else {
      std::memcpy(o, copies + c0, (size_t)n * 4);
      for (unsigned c = 1; c < count; ++c) {
        const unsigned* __restrict x = copies + c * stride + c0;
        for (unsigned i = 0; i < n; ++i) o[i] &= x[i];
      }
    }
    int r = 0;
    for (; r + 4 <= n_runs; r += 4) and_runs<4>(o, n, runs + r);
    for (; r < n_runs; ++r) and_runs<1>(o, n, runs + r);
  }
}

namespace {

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
  const unsigned w0 = vorn_layer::block_idx.x * job.slice_words;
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

unsigned join_stride(unsigned n_bits) { return ((n_bits + 31) / 32 + join_block - 1) / join_block * join_block; }

void join_window(unsigned* out, const unsigned* copies, unsigned count, unsigned n_bits, const unsigned char* pinfo) {
  const unsigned words = (n_bits + 31) / 32;
  // Slices of whole blocks, a thousand words or more each (a task of a few microseconds: smaller
  // ones cost the launch more than they save), spread over the workers.
  const unsigned tasks = task_count(words, 1024);
  const unsigned slice = ((words + tasks - 1) / tasks + join_block - 1) / join_block * join_block;
  const join_job_t job{out,   copies, count, join_stride(n_bits),
                       words, n_bits, slice, reinterpret_cast<const unsigned short*>(pinfo) + primesNotSieved};
  vorn_layer::launch_grid(join_task, &job, dim3((words + slice - 1) / slice), dim3(1), 0);
}

}  // namespace vorn_cpu
