// The AVX2 engine's lane operations as the instructions: four 64-bit lanes in a 256-bit
// register, masks as lanes of all ones or zeros. Each carries the target attribute, so
// the program still runs on CPUs without the instructions (the layer calls the engine
// only where the CPU has them); lane_model.h has the same record in plain C++.
#pragma once

#include "cpu/arith_avx2.h"

#if VORN_HAVE_AVX2_ENGINE
#include <immintrin.h>

#include <cstdint>

#define VORN_AVX2_TARGET __attribute__((target("avx2")))

namespace vorn_cpu {

struct avx2_ops {
  using vec = __m256i;
  using mask = __m256i;
  static constexpr int lanes = 4;
  VORN_AVX2_TARGET static vec zero() { return _mm256_setzero_si256(); }
  VORN_AVX2_TARGET static vec splat(uint64_t x) { return _mm256_set1_epi64x((long long)x); }
  VORN_AVX2_TARGET static vec load(const uint64_t* p) { return _mm256_load_si256((const vec*)p); }
  VORN_AVX2_TARGET static void store(uint64_t* p, vec a) { _mm256_store_si256((vec*)p, a); }
  VORN_AVX2_TARGET static vec add(vec a, vec b) { return _mm256_add_epi64(a, b); }
  VORN_AVX2_TARGET static vec sub(vec a, vec b) { return _mm256_sub_epi64(a, b); }
  VORN_AVX2_TARGET static vec bit_and(vec a, vec b) { return _mm256_and_si256(a, b); }
  template <int S>
  VORN_AVX2_TARGET static vec shift_right(vec a) {
    return _mm256_srli_epi64(a, S);
  }
  // the low 32 bits of each lane of a and b multiplied into 64 (vpmuludq)
  VORN_AVX2_TARGET static vec mul32(vec a, vec b) { return _mm256_mul_epu32(a, b); }
  VORN_AVX2_TARGET static mask all() { return _mm256_set1_epi64x(-1); }
  // the lanes where a > b, signed (the counts compared are below 2^32)
  VORN_AVX2_TARGET static mask above(vec a, vec b) { return _mm256_cmpgt_epi64(a, b); }
  // by the top bit of each byte of k, as vpblendvb does
  VORN_AVX2_TARGET static vec select(mask k, vec yes, vec no) { return _mm256_blendv_epi8(no, yes, k); }
};

}  // namespace vorn_cpu

#endif
