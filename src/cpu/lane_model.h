// The batch engines' lane operations in plain C++, lane by lane as the instruction set
// defines each instruction (vpmadd52luq/huq read only the low 52 bits of their factors;
// vpmuludq the low 32; vpcmpgtq compares signed, vpcmpuq unsigned; vpblendvb picks each
// byte by the top bit of the mask's byte). With them the engines' logic runs on any CPU,
// so that its tests run where the instructions are missing, and the records can be
// compared instruction by instruction where they are not.
#pragma once

#include <cstdint>

namespace vorn_cpu {

// What the two records share: L lanes of 64 bits.
template <int L>
struct model_lanes {
  struct vec {
    uint64_t l[L];
  };
  static constexpr int lanes = L;
  template <class F>
  static vec each(F f) {
    vec r;
    for (int i = 0; i < L; i++) r.l[i] = f(i);
    return r;
  }
  static vec zero() { return splat(0); }
  static vec splat(uint64_t x) {
    return each([&](int) { return x; });
  }
  static vec load(const uint64_t* p) {
    return each([&](int i) { return p[i]; });
  }
  static void store(uint64_t* p, vec a) {
    for (int i = 0; i < L; i++) p[i] = a.l[i];
  }
  static vec add(vec a, vec b) {
    return each([&](int i) { return a.l[i] + b.l[i]; });
  }
  static vec sub(vec a, vec b) {
    return each([&](int i) { return a.l[i] - b.l[i]; });
  }
  static vec bit_and(vec a, vec b) {
    return each([&](int i) { return a.l[i] & b.l[i]; });
  }
  template <int S>
  static vec shift_right(vec a) {
    static_assert(S >= 0 && S < 64);
    return each([&](int i) { return a.l[i] >> S; });
  }
};

// The IFMA record: masks of a bit per lane.
struct ifma_model_ops : model_lanes<8> {
  using mask = uint8_t;
  static constexpr uint64_t low52 = ((uint64_t)1 << 52) - 1;
  static unsigned __int128 product52(uint64_t a, uint64_t b) { return (unsigned __int128)(a & low52) * (b & low52); }
  static vec madd52lo(vec acc, vec a, vec b) {
    return each([&](int i) { return acc.l[i] + ((uint64_t)product52(a.l[i], b.l[i]) & low52); });
  }
  static vec madd52hi(vec acc, vec a, vec b) {
    return each([&](int i) { return acc.l[i] + (uint64_t)(product52(a.l[i], b.l[i]) >> 52); });
  }
  static mask test(vec a, vec b) {
    mask k = 0;
    for (int i = 0; i < lanes; i++) k |= (mask)(((a.l[i] & b.l[i]) != 0) << i);
    return k;
  }
  static vec add_where(mask k, vec a, vec b) {
    return each([&](int i) { return (k >> i & 1) ? a.l[i] + b.l[i] : a.l[i]; });
  }
  static mask all() { return 0xff; }
  static mask above(vec a, vec b) {
    mask k = 0;
    for (int i = 0; i < lanes; i++) k |= (mask)((a.l[i] > b.l[i]) << i);
    return k;
  }
  static vec select(mask k, vec yes, vec no) {
    return each([&](int i) { return (k >> i & 1) ? yes.l[i] : no.l[i]; });
  }
};

// The AVX2 record: masks are vectors, lanes of all ones or zeros as the compare gives them.
struct avx2_model_ops : model_lanes<4> {
  using mask = vec;
  static vec mul32(vec a, vec b) {
    return each([&](int i) { return (a.l[i] & 0xffffffffu) * (b.l[i] & 0xffffffffu); });
  }
  static mask all() { return splat(~(uint64_t)0); }
  static mask above(vec a, vec b) {
    return each([&](int i) { return (int64_t)a.l[i] > (int64_t)b.l[i] ? ~(uint64_t)0 : 0; });
  }
  static vec select(mask k, vec yes, vec no) {
    return each([&](int i) {
      uint64_t r = 0;
      for (int byte = 0; byte < 8; byte++) {
        const uint64_t from = (k.l[i] >> (8 * byte + 7) & 1) ? yes.l[i] : no.l[i];
        r |= from & ((uint64_t)0xff << (8 * byte));
      }
      return r;
    });
  }
};

}  // namespace vorn_cpu
