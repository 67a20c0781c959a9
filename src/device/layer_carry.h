// The 32-bit carry-chain primitives in portable C++. The carry flag is a
// per-worker variable: fibers switch only at barriers and no chain spans one.
// Its type is distinct from unsigned int, so that stores of result words through
// unsigned int pointers cannot alias it and the compiler keeps the flag in a
// register across an inlined chain.
#pragma once

#include <cstdint>

namespace vorn_layer {
struct carry_flag_t {
  uint64_t cf;  // 0 or 1
};
extern constinit thread_local carry_flag_t carry;
}  // namespace vorn_layer

#define VORN_CF (::vorn_layer::carry.cf)

// The full 64-bit product. The empty asm keeps the compiler from narrowing the
// product when only its low half is used, so that the low and the high half of
// the same two words share one multiply.
inline __attribute__((always_inline)) uint64_t vorn_product64(unsigned int a, unsigned int b) {
  uint64_t p = (uint64_t)a * b;
  asm("" : "+r"(p));
  return p;
}
inline __attribute__((always_inline)) unsigned int __umul32(unsigned int a, unsigned int b) {
  return (unsigned int)vorn_product64(a, b);
}
inline __attribute__((always_inline)) unsigned int __umul32hi(unsigned int a, unsigned int b) {
  return (unsigned int)(vorn_product64(a, b) >> 32);
}
inline __attribute__((always_inline)) unsigned int __umul24hi(unsigned int a, unsigned int b) {
  return (unsigned int)(((uint64_t)(a & 0xFFFFFFu) * (b & 0xFFFFFFu)) >> 16);
}

inline __attribute__((always_inline)) unsigned int __add_cc(unsigned int a, unsigned int b) {
  const uint64_t s = (uint64_t)a + b;
  VORN_CF = s >> 32;
  return (unsigned int)s;
}
inline __attribute__((always_inline)) unsigned int __addc_cc(unsigned int a, unsigned int b) {
  const uint64_t s = (uint64_t)a + b + VORN_CF;
  VORN_CF = s >> 32;
  return (unsigned int)s;
}
inline __attribute__((always_inline)) unsigned int __addc(unsigned int a, unsigned int b) {
  return a + b + (unsigned int)VORN_CF;
}

inline __attribute__((always_inline)) unsigned int __sub_cc(unsigned int a, unsigned int b) {
  const uint64_t d = (uint64_t)a - b;
  VORN_CF = d >> 63;
  return (unsigned int)d;
}
inline __attribute__((always_inline)) unsigned int __subc_cc(unsigned int a, unsigned int b) {
  const uint64_t d = (uint64_t)a - b - VORN_CF;
  VORN_CF = d >> 63;
  return (unsigned int)d;
}
inline __attribute__((always_inline)) unsigned int __subc(unsigned int a, unsigned int b) {
  return a - b - (unsigned int)VORN_CF;
}

inline __attribute__((always_inline)) unsigned int __umad32(unsigned int a, unsigned int b, unsigned int c) {
  return __umul32(a, b) + c;
}
inline __attribute__((always_inline)) unsigned int __umad32_cc(unsigned int a, unsigned int b, unsigned int c) {
  const uint64_t s = (uint64_t)__umul32(a, b) + c;
  VORN_CF = s >> 32;
  return (unsigned int)s;
}
inline __attribute__((always_inline)) unsigned int __umad32c(unsigned int a, unsigned int b, unsigned int c) {
  return __umul32(a, b) + c + (unsigned int)VORN_CF;
}
inline __attribute__((always_inline)) unsigned int __umad32c_cc(unsigned int a, unsigned int b, unsigned int c) {
  const uint64_t s = (uint64_t)__umul32(a, b) + c + VORN_CF;
  VORN_CF = s >> 32;
  return (unsigned int)s;
}
inline __attribute__((always_inline)) unsigned int __umad32hi(unsigned int a, unsigned int b, unsigned int c) {
  return __umul32hi(a, b) + c;
}
inline __attribute__((always_inline)) unsigned int __umad32hi_cc(unsigned int a, unsigned int b, unsigned int c) {
  const uint64_t s = (uint64_t)__umul32hi(a, b) + c;
  VORN_CF = s >> 32;
  return (unsigned int)s;
}
inline __attribute__((always_inline)) unsigned int __umad32hic(unsigned int a, unsigned int b, unsigned int c) {
  return __umul32hi(a, b) + c + (unsigned int)VORN_CF;
}
inline __attribute__((always_inline)) unsigned int __umad32hic_cc(unsigned int a, unsigned int b, unsigned int c) {
  const uint64_t s = (uint64_t)__umul32hi(a, b) + c + VORN_CF;
  VORN_CF = s >> 32;
  return (unsigned int)s;
}

inline __attribute__((always_inline)) unsigned int ___clz(unsigned int a) {
  return a == 0 ? 32u : (unsigned int)__builtin_clz(a);
}
inline __attribute__((always_inline)) unsigned int ___popcnt(unsigned int a) {
  return (unsigned int)__builtin_popcount(a);
}

#undef VORN_CF
