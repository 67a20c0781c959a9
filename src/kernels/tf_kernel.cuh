// The one body of all factoring kernels: a block lists the set bits of its part
// of the sieve window, its threads test the listed candidates evenly, and
// factors and the check record go to the result buffer. The named kernels in
// tf_*.cu instantiate it per width, bit limit and family.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "device/block_scan.h"
#include "device/gpu.h"
#include "kernels/int_types.h"
#include "kernels/powmod.cuh"
#include "kernels/result_layout.h"
#include "kernels/tf_block.h"
#include "kernels/tf_candidate.cuh"

// The block's fixed shared memory: the running totals of its threads' counts.
constexpr unsigned int tf_totals_bytes = THREADS_PER_BLOCK * sizeof(unsigned short);
// What is left of a block's shared memory for the list of positions.
constexpr unsigned int tf_list_max_bytes = shared_bytes_per_block - tf_totals_bytes;

// Room the block's list of positions may use, in 16-bit entries. The smallest
// share the per-class loop reserves is 22% of process_bits 4-byte slots; the
// list never goes beyond that (nor beyond the shared memory the totals leave),
// so a block with more candidates lists and tests them in rounds. A multiple
// of the block size keeps the candidate-to-thread order of a single round.
__host__ __device__ __forceinline__ unsigned int tf_list_capacity(unsigned int process_bits) {
  unsigned int entries = process_bits * 88u / 100u / 2u;
  if (entries > tf_list_max_bytes / 2u) entries = tf_list_max_bytes / 2u;
  return entries & ~(unsigned int)(THREADS_PER_BLOCK - 1);
}

// Dynamic shared memory of a launch: what the caller asked for, but at least
// what the list needs and no more than a block may have.
inline int tf_launch_shared_bytes(int shared_bytes, unsigned int process_bits) {
  if (process_bits == 0 || process_bits % 8192 != 0 || process_bits > 65536) {
    std::printf("ERROR: factoring kernel launched with %u bits per block (a multiple of 8192 up to 65536)\n",
                process_bits);
    std::fflush(stdout);
    std::exit(1);
  }
  const int needed = (int)(tf_list_capacity(process_bits) * 2);
  if (shared_bytes < needed) return needed;
  if (shared_bytes > (int)tf_list_max_bytes) return (int)tf_list_max_bytes;
  return shared_bytes;
}

// A Fermat kernel's exponent must lie in its range: the exponentiation relies on
// the low words of q that n >= N_MIN leaves zero, the candidate's formation on the
// word shift N_MIN / 32 that n <= N_MIN + 31 keeps.
inline void tf_check_exponent(bool fermat, unsigned int exponent, unsigned int n_min, unsigned int n_max) {
  if (fermat && (exponent < n_min || exponent > n_max)) {
    std::printf("ERROR: factoring kernel for n = %u to %u launched with n = %u\n", n_min, n_max, exponent);
    std::fflush(stdout);
    std::exit(1);
  }
}

// Factor entries of w words the result buffer keeps: at most RES_MAX_ENTRIES, each ending
// by RES_ENTRIES_END.
__host__ __device__ constexpr unsigned int tf_entry_slots(unsigned int w) {
  return (RES_ENTRIES_END - RES_ENTRIES) / w < RES_MAX_ENTRIES ? (RES_ENTRIES_END - RES_ENTRIES) / w : RES_MAX_ENTRIES;
}

// What the residue r of candidate q says (r may be spoilt by a test control): a factor
// goes to the result buffer, and the recording thread's candidate to the check record.
template <int W, unsigned MM_P>
__device__ __forceinline__ void tf_settle(const uint_words<W>& q, uint_words<W>& r, bool records, unsigned int* d_RES) {
  if (VORN_TEST_FAULT()) r.d[0] ^= 4;  // a test control of the device layer: a wrong residue
  // a test control of the device layer: a factor the kernel does not report
  if (tf_is_reported<W, MM_P>(q, r) && !VORN_TEST_DROP_FACTORS()) {
    const unsigned int slot = atomicInc(&d_RES[RES_COUNT], RES_COUNT_LIMIT);
    d_RES[RES_ENTRY_WORDS] = W;
    if (slot < tf_entry_slots(W)) {
      unsigned int* entry = d_RES + RES_ENTRIES + slot * W;
      for (int i = 0; i < W; i++) entry[i] = q.d[i];
    }
  }
  if (records) {
    // Overwritten by each later candidate: the record ends as the last one.
    for (int i = 0; i < W; i++) {
      d_RES[RES_CHECK_Q + i] = q.d[i];
      d_RES[RES_CHECK_Q + W + i] = r.d[i];
    }
  }
}

// The listed candidates base .. end - 1 of a round as arrays, where the build serves them
// so; false where it does not (the GPU, an unbatched CPU engine), and the kernel's threads
// test them one by one. On a batched CPU engine thread 0 hands them all to the engine in
// arrays of a block's size (its best shape, and no hand-off thread by thread) and settles
// them in candidate order; the check record stays thread 0's: candidate c is thread
// (c - base) % THREADS_PER_BLOCK's.
template <int W, unsigned MM_P, unsigned N_MIN>
__device__ __forceinline__ bool tf_arrays_served(
    [[maybe_unused]] const int96& k_base, [[maybe_unused]] unsigned long long first_bit,
    [[maybe_unused]] const unsigned short* listed, [[maybe_unused]] unsigned int base,
    [[maybe_unused]] unsigned int end, [[maybe_unused]] unsigned int t, [[maybe_unused]] unsigned int exponent,
    [[maybe_unused]] unsigned int e, [[maybe_unused]] unsigned int* d_RES) {
#if defined(VORN_CUDA_BUILD)
  return false;
#else
  if (!vorn_cpu::arith_batched(vorn_cpu::arith_selected)) return false;
  if (t != 0) return true;
  const bool first_block = blockIdx.x == 0;
  constexpr unsigned int kArray = THREADS_PER_BLOCK;
  static_assert(kArray <= vorn_layer::batch_max_entries, "an array the layer takes");
  uint_words<W> q[kArray], r[kArray];
  vorn_cpu::batch_entry entries[kArray];
  for (unsigned int c0 = base; c0 < end; c0 += kArray) {
    const unsigned int n = end - c0 < kArray ? end - c0 : kArray;
    for (unsigned int i = 0; i < n; i++) {
      q[i] = tf_candidate<W, MM_P, N_MIN>(tf_k_of_bit<MM_P != 0>(k_base, first_bit + listed[c0 + i - base]), exponent);
      entries[i] = vorn_cpu::batch_entry{q[i].d, r[i].d, e};
    }
    vorn_cpu::batch_pow2_pow2_mod_all(vorn_cpu::batch_shape{W, MM_P != 0 ? 0 : (int)(N_MIN / 32)}, entries, n);
    for (unsigned int i = 0; i < n; i++)
      tf_settle<W, MM_P>(q[i], r[i], first_block && (c0 + i - base) % THREADS_PER_BLOCK == 0, d_RES);
  }
  return true;
#endif
}

// MM_P: p of MM_p, or 0 for the Fermat search, whose kernels serve n >= N_MIN. LIMIT: the
// kernel's bit limit. Every q it is given is below 2^LIMIT: the kernel choice serves a stage
// only with a kernel whose limit is at least the stage's bit_max_stage (kernel_covers), and the
// stage's largest k is below 2^bit_max_stage / (2 M_p) or 2^(bit_max_stage - n)
// (calculate_k_max), beyond which the sieve clears every bit of a window.
template <int W, int BITS, int LIMIT, unsigned MM_P, unsigned N_MIN>
__device__ __forceinline__ void tf_kernel_body(unsigned int exponent, int96 k_base, const unsigned int* bit_array,
                                               unsigned int process_bits, unsigned int* d_RES) {
  static_assert(W >= 3 && W <= 8 && BITS <= 32 * W && BITS > 32 * (W - 1), "width does not fit the bit limit");
  static_assert(LIMIT <= BITS, "a bit limit above the kernel's bits");
  static_assert(2 * W + 1 <= CHECK_RECORD_WORDS, "the check record must fit the result buffer");
  // Running totals of the threads' candidate counts; the last one is the block's.
  __shared__ unsigned short totals[THREADS_PER_BLOCK];
  VORN_DYNAMIC_SHARED(unsigned short, listed);

  const unsigned int t = threadIdx.x;
  // Thread t owns words t, t + 256, ... of the block's bits (coalesced reads).
  const unsigned int words_per_thread = process_bits / (32 * THREADS_PER_BLOCK);
  const unsigned int* bits = bit_array + (unsigned long long)blockIdx.x * (process_bits / 32);

  unsigned int count = 0;
  for (unsigned int j = 0; j < words_per_thread; j++) count += __popc(bits[j * THREADS_PER_BLOCK + t]);
  totals[t] = (unsigned short)count;
  block_running_totals<THREADS_PER_BLOCK>(totals, t);
  // Totals below the last one are at most 255 * 256 and exact; the last may
  // have wrapped to 0 when all 65536 bits are set, its difference to the one
  // before cannot.
  const unsigned int before = t ? totals[t - 1] : 0u;
  const unsigned int total =
      totals[THREADS_PER_BLOCK - 2] + (unsigned short)(totals[THREADS_PER_BLOCK - 1] - totals[THREADS_PER_BLOCK - 2]);

  const unsigned int capacity = tf_list_capacity(process_bits);
  const unsigned long long first_bit = (unsigned long long)blockIdx.x * process_bits;
  const unsigned int e = MM_P != 0 ? MM_P : exponent - 2;
  // The launcher refuses an n below the kernel's range; said here, the compiler knows the
  // low words of a Fermat q (1, 0, ...) and keeps none of them in a register.
  if constexpr (MM_P == 0 && N_MIN > 0) {
    if (exponent < N_MIN) __builtin_unreachable();
  }
  const bool recorder = blockIdx.x == 0 && t == 0;

  for (unsigned int base = 0; base < total; base += capacity) {
    if (base != 0) __syncthreads();  // the previous round's entries are all read
    const unsigned int end = total - base < capacity ? total : base + capacity;
    unsigned int idx = before;
    for (unsigned int j = 0; j < words_per_thread && idx < end; j++) {
      unsigned int word = bits[j * THREADS_PER_BLOCK + t];
      const unsigned int n = __popc(word);
      if (idx + n <= base) {
        idx += n;
        continue;
      }
      while (word != 0) {
        const unsigned int bit = __ffs((int)word) - 1;
        word &= word - 1;
        if (idx >= base && idx < end) listed[idx - base] = (unsigned short)((j * THREADS_PER_BLOCK + t) * 32 + bit);
        idx++;
      }
    }
    __syncthreads();

    // the CPU's engines may take the round as arrays; else thread t tests every
    // THREADS_PER_BLOCK-th candidate from base + t
    if (tf_arrays_served<W, MM_P, N_MIN>(k_base, first_bit, listed, base, end, t, exponent, e, d_RES)) continue;
    for (unsigned int c = base + t; c < end; c += THREADS_PER_BLOCK) {
      const int96 k = tf_k_of_bit<MM_P != 0>(k_base, first_bit + listed[c - base]);
      const uint_words<W> q = tf_candidate<W, MM_P, N_MIN>(k, exponent);
      uint_words<W> r;
      if constexpr (MM_P != 0)
        r = pow2_pow2_mod<W, LIMIT>(q, e);
      else
        r = pow2_pow2_mod_fermat<W, (int)(N_MIN / 32), LIMIT>(q, e);
      tf_settle<W, MM_P>(q, r, recorder, d_RES);
    }
  }
  if (recorder) d_RES[RES_CHECK] = total != 0 ? W : 0;
}
