// The host side of the sieve's tables: how many primes an automatic setting
// wants, which row counts the layout allows, and the filling and upload of
// pinfo, rowinfo and the bit array. Part of the one sieve unit (gpusieve.cu),
// which includes it once.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "device/gpu.h"
#include "sieve/gpusieve.h"
#include "sieve/sieve_layout.h"
#include "sieve/sieve_record.h"

namespace {

int automatic_prime_count(int bit_max_stage, unsigned exponent) {
  if (bit_max_stage <= 89) return 90000;
  if (bit_max_stage <= 120) {
    if (exponent <= 40) return 200000;
    if (exponent <= 48) return 210000;
    if (exponent <= 54) return 240000;
    if (exponent <= 63) return 270000;
    return 300000;
  }
  if (bit_max_stage <= 152) return exponent <= 80 ? 600000 : 650000;
  if (bit_max_stage <= 185) return 810000;
  return 1050000;
}

bool valid_row_count(int R) {
  if (R == 0) return true;
  if (R <= sieving64KCrossover) return R % 3 == 1;
  if (R < group128_first_row + 1) return false;  // 26: a crossover row without a 128K group
  if (R <= group1M_first_row) return (R - (group128_first_row + 1)) % 3 == 0;
  if (R <= sieving1MCrossover) return (R - (group1M_first_row + 1)) % 4 == 0;
  return (R - (group_large_first_row + 1)) % 4 == 0;
}

unsigned ceiling_reciprocal(unsigned l) { return 0xFFFFFFFFu / l + 1u; }
unsigned rounded_reciprocal(unsigned l) { return (unsigned)(4294967296.0 / l - 0.5); }

void set_row(int* rowinfo, int r, int offset, int first_prime, int stride, unsigned mask) {
  rowinfo[ri_offset + r] = offset;
  rowinfo[ri_first_prime + r] = first_prime;
  rowinfo[ri_stride + r] = stride;
  rowinfo[ri_mask + r] = (int)mask;
}

// Fills pinfo and the row arrays for R rows; returns the bytes of pinfo in use.
int fill_tables(const unsigned* primes, int R, unsigned* pinfo, int* rowinfo) {
  int offset = special_row_bytes;
  const int rows64 = R < sieving64KCrossover ? R : sieving64KCrossover;
  for (int r = 0; r < rows64; ++r) {
    unsigned* w = pinfo + offset / 4;
    const int first = first_row_prime + threadsPerBlock * r;
    for (int t = 0; t < threadsPerBlock; ++t) {
      const unsigned l = primes[first + t];
      w[t] = l << 16;
      w[threadsPerBlock + t] = ceiling_reciprocal(l);
    }
    set_row(rowinfo, r, offset, first, 1, 0xFFFF0000u);
    offset += 2048;
  }
  if (R <= sieving64KCrossover) return offset;

  {
    unsigned* w = pinfo + offset / 4;
    const int first = first_row_prime + threadsPerBlock * sieving64KCrossover;
    for (int t = 0; t < threadsPerBlock; ++t) {
      const unsigned l = primes[first + t];
      w[t] = 0;
      w[threadsPerBlock + t] = ceiling_reciprocal(l);
      w[2 * threadsPerBlock + t] = l;
    }
    set_row(rowinfo, sieving64KCrossover, offset, first, 1, 0);
    offset += full_row_bytes;
  }

  for (const group_format_t& g : group_formats) {
    const int end = R < g.end_row ? R : g.end_row;
    const int a = end - g.first_row;
    if (a <= 0) break;
    auto rcp = [&](unsigned l) { return g.rounded ? rounded_reciprocal(l) : ceiling_reciprocal(l); };
    unsigned* w = pinfo + offset / 4;
    for (int t = 0; t < threadsPerBlock; ++t) {
      const unsigned l = primes[g.first_prime + a * t];
      w[t] = 0;
      w[threadsPerBlock + t] = rcp(l);
      w[2 * threadsPerBlock + t] = l;
    }
    set_row(rowinfo, g.first_row, offset, g.first_prime, a, 0);
    for (int j = 1; j < a; ++j) {
      const int row_offset = offset + full_row_bytes + packed_row_bytes * (j - 1);
      unsigned* pw = pinfo + row_offset / 4;
      const int base = g.run * ((j - 1) / g.run);
      for (int t = 0; t < threadsPerBlock; ++t) {
        const unsigned l_base = primes[g.first_prime + a * t + base];
        const unsigned l = primes[g.first_prime + a * t + j];
        const unsigned h = (l - l_base) / 2;
        const unsigned s = rcp(l_base) - rcp(l);
        if (h > 127 || s > g.s_max) printf("Bad compress: %d, %d, %d\n", (int)l, (int)h, (int)s);
        pw[t] = ((s & g.s_max) << g.s_shift) | ((h & 127) << g.h_shift);
      }
      set_row(rowinfo, g.first_row + j, row_offset, g.first_prime + j, a, g.row_mask);
    }
    offset += full_row_bytes + packed_row_bytes * (a - 1);
  }
  return offset;
}

// Allocates and fills the device bit array and tables for the prime count in
// sieve->primes (rounded to a count the layout allows, and written back); returns the
// number of 256-prime rows. free_device_buffers releases what it allocated.
unsigned build_tables(sieve_t* sieve) {
  cudaDeviceSetCacheConfig(cudaFuncCachePreferShared);

  // Whole segments, so that a window size that is not a multiple of 65536 bits
  // cannot make the last segment write past the buffer.
  size_t bit_bytes = ((size_t)(sieve->size > 0 ? sieve->size : 1) + block_size - 1) / block_size * block_size_in_bytes;
  checkCudaErrors(cudaMalloc((void**)&sieve->d_bitarray, bit_bytes));

  // Beyond the configurable maximum the row arrays would overflow.
  int count = sieve->primes;
  if (count > max_sieve_primes) count = max_sieve_primes;
  count = count < first_row_prime + threadsPerBlock
              ? first_row_prime
              : first_row_prime + threadsPerBlock * ((count - first_row_prime) / threadsPerBlock);
  int R = (count - first_row_prime) / threadsPerBlock;
  while (!valid_row_count(R)) {
    ++R;
    count += threadsPerBlock;
  }
  sieve->primes = count;

  unsigned* primes = (unsigned*)malloc(sizeof(unsigned) * (size_t)count);
  if (primes == nullptr) {
    printf("error in malloc primes\n");
    exit(1);
  }
  tiny_soe((unsigned)count, primes);

  const size_t pinfo_bytes = 12 * (size_t)count > (size_t)special_row_bytes ? 12 * (size_t)count : special_row_bytes;
  unsigned* pinfo = (unsigned*)calloc(pinfo_bytes, 1);
  if (pinfo == nullptr) {
    printf("error in malloc pinfo\n");
    exit(1);
  }
  const size_t rowinfo_bytes = (size_t)ri_pairs * 4 + 8 * (size_t)count;
  int* rowinfo = (int*)calloc(rowinfo_bytes, 1);
  if (rowinfo == nullptr) {
    printf("error in malloc rowinfo\n");
    exit(1);
  }

  const int pinfo_used = fill_tables(primes, R, pinfo, rowinfo);
  for (int i = primesNotSieved; i < count; ++i) rowinfo[ri_pairs + 2 * i] = (int)primes[i];

  checkCudaErrors(cudaMalloc((void**)&sieve->d_pinfo, (size_t)pinfo_used));
  checkCudaErrors(cudaMemcpy(sieve->d_pinfo, pinfo, (size_t)pinfo_used, cudaMemcpyHostToDevice));
  checkCudaErrors(cudaMalloc((void**)&sieve->d_rowinfo, rowinfo_bytes));
  checkCudaErrors(cudaMemcpy(sieve->d_rowinfo, rowinfo, rowinfo_bytes, cudaMemcpyHostToDevice));

  free(primes);
  free(pinfo);
  free(rowinfo);
  return (unsigned)R;
}

void free_device_buffers(sieve_t* sieve) {
  cudaFree(sieve->d_bitarray);
  cudaFree(sieve->d_pinfo);
  cudaFree(sieve->d_rowinfo);
  sieve->d_bitarray = nullptr;
  sieve->d_pinfo = nullptr;
  sieve->d_rowinfo = nullptr;
}

}  // namespace
