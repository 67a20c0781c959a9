// The kernels that fill the candidate bit array: the segment sieve, whose
// blocks each build 65536 bits of a window in shared memory from the prime
// table, and the clearing of the bits past a class's last k. Part of the one
// sieve unit (gpusieve.cu), which includes it once.
#pragma once

#include "device/gpu.h"
#if !defined(VORN_CUDA_BUILD)
#include "cpu/sieve_path.h"
#endif
#include "sieve/sieve_arith.cuh"
#include "sieve/sieve_layout.h"

namespace {

// The special-code primes 13 ... 251 and their ceiling reciprocals.
// clang-format off
#define VORN_SPECIAL_PRIMES(X)                                                                            \
  X(13) X(17) X(19) X(23) X(29) X(31) X(37) X(41) X(43) X(47) X(53) X(59) X(61) X(67) X(71) X(73) X(79) \
  X(83) X(89) X(97) X(101) X(103) X(107) X(109) X(113) X(127) X(131) X(137) X(139) X(149) X(151) X(157) \
  X(163) X(167) X(173) X(179) X(181) X(191) X(193) X(197) X(199) X(211) X(223) X(227) X(229) X(233)     \
  X(239) X(241) X(251)
// clang-format on
#define VORN_AS_PRIME(l) l##u,
#define VORN_AS_RCP(l) (0xFFFFFFFFu / (l##u) + 1u),
// In constant memory: every thread of a block reads the same entry at once.
__constant__ const unsigned special_primes[] = {VORN_SPECIAL_PRIMES(VORN_AS_PRIME)};
__constant__ const unsigned special_rcp[] = {VORN_SPECIAL_PRIMES(VORN_AS_RCP)};
#undef VORN_AS_PRIME
#undef VORN_AS_RCP
#undef VORN_SPECIAL_PRIMES
static_assert(sizeof(special_primes) / sizeof(special_primes[0]) == primesHandledWithSpecialCode);

// The segment is the block's own shared memory: only its threads race on a word.
__device__ __forceinline__ void clear_bit(unsigned* segment, unsigned b) {
  atomicAnd_block(&segment[b >> 5], ~(1u << (b & 31)));
}

// Clears every bit of the segment starting at seg_start whose candidate l divides.
__device__ __forceinline__ void clear_multiples(unsigned* segment, unsigned seg_start, unsigned l, unsigned rcp,
                                                unsigned pos) {
  if (pos >= l) return;
  int f = (int)pos - (int)mod_rcp(seg_start, l, rcp);
  if (f < 0) f += (int)l;
  // Four bits a pass: the GPU's loop back edge costs a vote and a yield (the
  // threads of a warp run different counts), a fifth of the work per bit.
  unsigned b = (unsigned)f;
  for (; b + 3 * l < (unsigned)block_size; b += 4 * l) {
    clear_bit(segment, b);
    clear_bit(segment, b + l);
    clear_bit(segment, b + 2 * l);
    clear_bit(segment, b + 3 * l);
  }
  for (; b < (unsigned)block_size; b += l) clear_bit(segment, b);
}

// The same for a prime above 2^16, which has at most one bit in a segment.
// The quotient estimate is at most 1 below (rounded reciprocal) or 1 above
// (ceiling reciprocal, late in a large window), so d = pos - seg_start +
// estimate*l is the bit up to a multiple of l: exactly one of d - l, d, d + l,
// d + 2l lies in 0 ... l-1, and as l > 2^16 the others cannot fall inside the
// segment. No remainder needs correcting on the common path.
__device__ __forceinline__ void clear_single(unsigned* segment, unsigned seg_start, unsigned l, unsigned rcp,
                                             unsigned pos) {
  if (pos >= l) return;
  const unsigned d = pos - seg_start + __umulhi(seg_start, rcp) * l;
  if (d < (unsigned)block_size)
    clear_bit(segment, d);
  else if (d + l < (unsigned)block_size)
    clear_bit(segment, d + l);
  else if (d + 2 * l < (unsigned)block_size)
    clear_bit(segment, d + 2 * l);
  else if (d - l < (unsigned)block_size)
    clear_bit(segment, d - l);
}

constexpr unsigned rows_per_chunk = 128;

// One interleaved group (group_formats[Group]): the full row (position,
// reciprocal, prime), then the packed rows, each run of Run entries giving its
// primes and reciprocals relative to the entry before the run. Width - 1 is a
// multiple of Run.
template <int Group>
__device__ __forceinline__ void sieve_group(unsigned* segment, unsigned seg_start, const unsigned* row, unsigned width,
                                            unsigned t) {
  constexpr int Run = group_formats[Group].run;
  constexpr int HShift = group_formats[Group].h_shift;
  constexpr int SShift = group_formats[Group].s_shift;
  unsigned base_l = row[2 * threadsPerBlock + t];
  unsigned base_rcp = row[threadsPerBlock + t];
  clear_single(segment, seg_start, base_l, base_rcp, row[t]);
  const unsigned* packed = row + 3 * threadsPerBlock + t;
  unsigned chunk_left = rows_per_chunk / Run;
  for (unsigned j = 1; j < width; j += Run, packed += Run * threadsPerBlock) {
    unsigned l = base_l, rcp = base_rcp;
    for (int u = 0; u < Run; ++u) {
      const unsigned e = packed[u * threadsPerBlock];
      l = base_l + 2 * ((e >> HShift) & 0x7F);
      rcp = base_rcp - (e >> SShift);
      clear_single(segment, seg_start, l, rcp, e & ((1u << HShift) - 1));
    }
    base_l = l;
    base_rcp = rcp;
    // The threads walk the rows in step, a chunk at a time, so that a chunk's
    // rows stay in cache while all columns are read; walking every row in one
    // go would evict them (rows are a power of two apart).
    if (--chunk_left == 0) {
      chunk_left = rows_per_chunk / Run;
      __syncthreads();
    }
  }
}

}  // namespace

// Block j builds bits 65536*j ... 65536*j + 65535 of the window in shared
// memory and copies them out. The layout of pinfo follows from R alone.
__global__ void __launch_bounds__(threadsPerBlock, 1)
    SegSieve(unsigned char* bit_array, unsigned char* pinfo, unsigned R) {
  __shared__ unsigned segment[block_size_in_bytes / 4];
  const unsigned t = threadIdx.x;
  const unsigned seg_start = blockIdx.x * (unsigned)block_size;

  // Thread t owns bits 256t ... 256t+255 (words 8t ... 8t+7): it sets them and
  // clears the multiples of the special-code primes in them. No other thread
  // touches these words until the barrier, so plain updates lose nothing.
  unsigned* own = segment + 8 * t;
  for (int w = 0; w < 8; ++w) own[w] = 0xFFFFFFFFu;
  const unsigned short* special = reinterpret_cast<const unsigned short*>(pinfo);
  const unsigned run_start = seg_start + 256 * t;
  for (int i = 0; i < primesHandledWithSpecialCode; ++i) {
    const unsigned l = special_primes[i];
    const unsigned pos = special[primesNotSieved + i];
    if (pos >= l) continue;
    int f = (int)pos - (int)mod_rcp(run_start, l, special_rcp[i]);
    if (f < 0) f += (int)l;
    for (unsigned b = (unsigned)f; b < 256; b += l) own[b >> 5] &= ~(1u << (b & 31));
  }
  __syncthreads();

  // The row primes: thread t takes column t of every row.
  const unsigned* p32 = reinterpret_cast<const unsigned*>(pinfo);
  const unsigned rows64 = min(R, (unsigned)sieving64KCrossover);
  const unsigned* row = p32 + special_row_bytes / 4;
  for (unsigned r = 0; r < rows64; ++r, row += 2 * threadsPerBlock) {
    const unsigned w = row[t];
    clear_multiples(segment, seg_start, w >> 16, row[threadsPerBlock + t], w & 0xFFFF);
  }
  if (R > (unsigned)sieving64KCrossover) {
    row = p32 + crossover_row_offset / 4;
    clear_multiples(segment, seg_start, row[2 * threadsPerBlock + t], row[threadsPerBlock + t], row[t]);
    row += full_row_bytes / 4;

    const unsigned width128 = min(R, (unsigned)group1M_first_row) - group128_first_row;
    sieve_group<0>(segment, seg_start, row, width128, t);
    row += (full_row_bytes + packed_row_bytes * (width128 - 1)) / 4;
    if (R > (unsigned)group1M_first_row) {
      const unsigned width1M = min(R, (unsigned)group_large_first_row) - group1M_first_row;
      sieve_group<1>(segment, seg_start, row, width1M, t);
      row += (full_row_bytes + packed_row_bytes * (width1M - 1)) / 4;
      if (R > (unsigned)group_large_first_row) sieve_group<2>(segment, seg_start, row, R - group_large_first_row, t);
    }
  }
  __syncthreads();

  unsigned* out = reinterpret_cast<unsigned*>(bit_array) + blockIdx.x * (unsigned)(block_size / 32);
  for (unsigned w = t; w < (unsigned)(block_size / 32); w += threadsPerBlock) out[w] = segment[w];
}

// Clears bits c ... end - 1 and nothing else.
__global__ void __launch_bounds__(threadsPerBlock, 1) ClrSieve(unsigned* bit_array, int c, int end) {
  if (c < 0 || end <= c) return;
  const unsigned first = (unsigned)c / 32, last = (unsigned)(end - 1) / 32;
  for (unsigned w = first + threadIdx.x; w <= last; w += threadsPerBlock) {
    unsigned keep = 0;
    if (w == first) keep |= (1u << (c & 31)) - 1;
    if (w == last && (end & 31) != 0) keep |= ~((1u << (end & 31)) - 1);
    bit_array[w] &= keep;
  }
}

// The segment sieve as the build serves it: the GPU runs SegSieve; the host
// build may instead stride each prime through the window, which clears the
// same bits (cpu/sieve_path.h).
inline void segment_sieve_served(unsigned blocks, unsigned char* bit_array, unsigned char* pinfo, unsigned R) {
#if !defined(VORN_CUDA_BUILD)
  if (vorn_cpu::sieve_selected == vorn_cpu::sieve_path::cpu) {
    vorn_cpu::strided_sieve(reinterpret_cast<unsigned*>(bit_array), pinfo, R, blocks);
    return;
  }
#endif
  VORN_LAUNCH(SegSieve, dim3(blocks), dim3(threadsPerBlock), 0, bit_array, pinfo, R);
}

// The clearing of bits c ... end - 1 as the build serves it: on the layer a
// loop of its own rather than a block of 256 fibers for a few hundred words.
inline void clear_excess_served(unsigned* bit_array, int c, int end) {
#if !defined(VORN_CUDA_BUILD)
  if (vorn_cpu::sieve_selected == vorn_cpu::sieve_path::cpu) {
    vorn_cpu::clear_bits(bit_array, (unsigned)c, (unsigned)end);
    return;
  }
#endif
  VORN_LAUNCH(ClrSieve, dim3(1), dim3(threadsPerBlock), 0, bit_array, c, end);
}
