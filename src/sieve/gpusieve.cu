// The GPU sieve in one unit: the host functions of gpusieve.h over the parts
// in sieve/ (layout, arithmetic, set-up and segment kernels, host tables), and
// the one record of what the sieve remembers between calls.
#include "sieve/gpusieve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernels/int_types.h"
#include "sieve/segment_kernels.cuh"
#include "sieve/setup_kernels.cuh"
#include "sieve/sieve_layout.h"
#include "sieve/sieve_tables.h"

namespace {

// Everything the sieve remembers between calls; a value-initialised record is
// the state before the first build, and gpusieve_free returns to it.
struct gpusieve_state_t {
  unsigned rows;               // 256-prime rows of the built tables (primes_per_thread)
  bool built;                  // the tables and the bit array exist
  int auto_primes;             // the automatic prime count they were built for
  bool inverses_stale;         // built since the inverses were last computed
  unsigned inverses_exponent;  // the number and bit level of the inverses
  int inverses_fermat;
  int inverses_bit_max_stage;
  unsigned long long inverses_serial;  // names the inverses in rowinfo; 0 before the first
};
// Counts every computation of the inverses, across rebuilds of the tables.
unsigned long long inverses_computed = 0;
gpusieve_state_t state{};

dim3 prime_grid() { return dim3(state.rows + 1); }

}  // namespace

const unsigned int& primes_per_thread = state.rows;

void check_cuda_call(cudaError_t err, const char* file, int line) {
  if (err != cudaSuccess) {
    fprintf(stderr, "%s(%i) : CUDA Runtime API error %d: %s.\n", file, line, (int)err, cudaGetErrorString(err));
    exit(1);
  }
}

void tiny_soe(unsigned count, unsigned* primes) {
  if (count == 0) return;
  // flags[j] stands for the odd number 2j + 1; odd numbers below 40*count hold
  // the first count primes. They are sieved a segment at a time, each small
  // enough to stay in the first-level cache (one pass over all of them for
  // every prime was most of a stage's table set-up), with the odd primes up
  // to the square root of the limit sieved first.
  const size_t nflags = (size_t)count * 20;
  const size_t limit = (size_t)sqrt(40.0 * count);
  constexpr size_t segment = 1 << 15;
  const size_t base_flags = limit / 2 + 1;
  std::vector<unsigned char> flags(base_flags > segment ? base_flags : segment);
  std::vector<size_t> base, next;  // the odd primes up to the limit and their next flag
  std::fill(flags.begin(), flags.begin() + (ptrdiff_t)base_flags, 1);
  for (size_t j = 1; j < base_flags; ++j) {
    if (!flags[j]) continue;
    const size_t p = 2 * j + 1;
    if (p > limit) break;
    base.push_back(p);
    next.push_back(j + p);
    for (size_t m = j + p; m < base_flags; m += p) flags[m] = 0;
  }
  primes[0] = 2;
  unsigned found = 1;
  for (size_t lo = 0; lo < nflags && found < count; lo += segment) {
    const size_t hi = lo + segment < nflags ? lo + segment : nflags;
    std::fill(flags.begin(), flags.begin() + (ptrdiff_t)(hi - lo), 1);
    if (lo == 0) flags[0] = 0;  // 1
    for (size_t i = 0; i < base.size(); ++i) {
      size_t m = next[i];
      for (; m < hi; m += base[i]) flags[m - lo] = 0;
      next[i] = m;
    }
    for (size_t j = lo; j < hi && found < count; ++j)
      if (flags[j - lo]) primes[found++] = (unsigned)(2 * j + 1);
  }
}

void gpusieve_init(sieve_t* sieve, const stage_t& stage) {
  if (sieve->primes_auto) {
    const int wanted = automatic_prime_count(stage.bit_max, stage.exponent);
    if (state.built && wanted == state.auto_primes) return;
    state.auto_primes = wanted;
    if (state.built) free_device_buffers(sieve);
    sieve->primes = wanted;
  } else if (state.built) {
    return;
  }
  state.built = true;
  state.rows = build_tables(sieve);
  state.inverses_stale = true;
  state.inverses_serial = 0;
}

void gpusieve_init_exponent(sieve_t* sieve, const stage_t& stage) {
  if (sieve->d_rowinfo == nullptr) return;  // no tables yet

  if (!state.inverses_stale && stage.exponent == state.inverses_exponent && stage.fermat == state.inverses_fermat &&
      stage.bit_max == state.inverses_bit_max_stage)
    return;
  state.inverses_exponent = stage.exponent;
  state.inverses_fermat = stage.fermat;
  state.inverses_bit_max_stage = stage.bit_max;
  state.inverses_stale = false;
  state.inverses_serial = ++inverses_computed;

  setup_kernels_for(stage.fermat, stage.exponent).inverses(stage.exponent, prime_grid(), sieve->d_rowinfo);
  cudaDeviceSynchronize();
}

void gpusieve_init_class(const sieve_t* sieve, const stage_t& stage, unsigned long long k_min) {
  if (sieve->d_rowinfo == nullptr || sieve->d_pinfo == nullptr) return;
  bit_to_clear_served(setup_kernels_for(stage.fermat, stage.exponent), stage.exponent, prime_grid(),
                      int96_from_u64(k_min), sieve->d_rowinfo, sieve->d_pinfo, state.inverses_serial);
  cudaDeviceSynchronize();
}

bool gpusieve_start_class(const sieve_t* sieve, const stage_t& stage, unsigned long long k_min,
                          unsigned long long num_k_remaining) {
  if (sieve->d_rowinfo != nullptr && sieve->d_pinfo != nullptr && sieve->d_bitarray != nullptr) {
    const unsigned long long S = (unsigned long long)(unsigned)sieve->size;
    const unsigned n = (unsigned)(num_k_remaining < S ? num_k_remaining : S);
    if (first_window_served(prime_grid(), int96_from_u64(k_min), sieve->d_rowinfo, sieve->d_pinfo,
                            state.inverses_serial, sieve->d_bitarray, n, num_k_remaining > S)) {
      cudaDeviceSynchronize();
      return true;
    }
  }
  gpusieve_init_class(sieve, stage, k_min);
  return false;
}

void gpusieve_continue_class(const sieve_t* sieve) {
  if (sieve->d_rowinfo == nullptr || sieve->d_pinfo == nullptr) return;
  advance_served(sieve->size, prime_grid(), sieve->d_rowinfo, sieve->d_pinfo);
  cudaDeviceSynchronize();
}

void gpusieve(const sieve_t* sieve, unsigned long long num_k_remaining) {
  if (sieve->d_bitarray == nullptr || sieve->d_pinfo == nullptr) return;
  const unsigned long long S = (unsigned long long)(unsigned)sieve->size;
  const unsigned n = (unsigned)(num_k_remaining < S ? num_k_remaining : S);
  const unsigned blocks = (n + 65535u) / 65536u;
  if (blocks == 0) return;  // an empty grid would leave a launch error behind
  segment_sieve_served(blocks, reinterpret_cast<unsigned char*>(sieve->d_bitarray), sieve->d_pinfo, state.rows);
  cudaDeviceSynchronize();
}

void gpusieve_clear_excess(const sieve_t* sieve, unsigned long long c, unsigned long long n_bits) {
  if (sieve->d_bitarray == nullptr) return;
  const unsigned long long S = (unsigned long long)(unsigned)sieve->size;
  const unsigned long long end = n_bits < S ? n_bits : S;
  if (c >= end) return;
  clear_excess_served(sieve->d_bitarray, (int)c, (int)end);
  cudaDeviceSynchronize();
}

void gpusieve_free(sieve_t* sieve) {
  free_device_buffers(sieve);
  state = gpusieve_state_t{};
}
