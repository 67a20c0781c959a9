// The IFMA engine's lane operations as the instructions: eight 64-bit lanes in a 512-bit
// register, a mask bit per lane. Each carries the target attribute, so the program still
// runs on CPUs without the instructions (the layer calls the engine only where the CPU
// has them); lane_model.h has the same record in plain C++.
#pragma once

#include "cpu/arith_ifma.h"

#if VORN_HAVE_IFMA_ENGINE
#include <immintrin.h>

#include <cstdint>

#define VORN_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

namespace vorn_cpu {

struct ifma_ops {
  using vec = __m512i;
  using mask = __mmask8;
  static constexpr int lanes = 8;
  VORN_IFMA_TARGET static vec zero() { return _mm512_setzero_si512(); }
  VORN_IFMA_TARGET static vec splat(uint64_t x) { return _mm512_set1_epi64((long long)x); }
  VORN_IFMA_TARGET static vec load(const uint64_t* p) { return _mm512_load_si512(p); }
  VORN_IFMA_TARGET static void store(uint64_t* p, vec a) { _mm512_store_si512(p, a); }
  VORN_IFMA_TARGET static vec add(vec a, vec b) { return _mm512_add_epi64(a, b); }
  VORN_IFMA_TARGET static vec sub(vec a, vec b) { return _mm512_sub_epi64(a, b); }
  VORN_IFMA_TARGET static vec bit_and(vec a, vec b) { return _mm512_and_si512(a, b); }
  // the zero-masked shift with every lane, the form the engine was tuned with
  template <int S>
  VORN_IFMA_TARGET static vec shift_right(vec a) {
    return _mm512_maskz_srli_epi64((__mmask8)0xff, a, S);
  }
  VORN_IFMA_TARGET static vec madd52lo(vec acc, vec a, vec b) { return _mm512_madd52lo_epu64(acc, a, b); }
  VORN_IFMA_TARGET static vec madd52hi(vec acc, vec a, vec b) { return _mm512_madd52hi_epu64(acc, a, b); }
  // the lanes where a & b has a bit set
  VORN_IFMA_TARGET static mask test(vec a, vec b) { return _mm512_test_epi64_mask(a, b); }
  // a + b in the lanes of k, a in the others
  VORN_IFMA_TARGET static vec add_where(mask k, vec a, vec b) { return _mm512_mask_add_epi64(a, k, a, b); }
  VORN_IFMA_TARGET static mask all() { return (mask)0xff; }
  // the lanes where a > b, unsigned
  VORN_IFMA_TARGET static mask above(vec a, vec b) { return _mm512_cmpgt_epu64_mask(a, b); }
  VORN_IFMA_TARGET static vec select(mask k, vec yes, vec no) { return _mm512_mask_mov_epi64(no, k, yes); }
};

}  // namespace vorn_cpu

#endif
