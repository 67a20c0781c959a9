// The 32-bit carry-chain primitives for nvcc, one PTX instruction each. The asm
// statements are volatile so that the compiler keeps the links of a chain in
// program order: the carry flag is invisible to it.
#pragma once

__device__ __forceinline__ unsigned int __umul32(unsigned int a, unsigned int b) {
  unsigned int r;
  asm("mul.lo.u32 %0, %1, %2;" : "=r"(r) : "r"(a), "r"(b));
  return r;
}
__device__ __forceinline__ unsigned int __umul32hi(unsigned int a, unsigned int b) {
  unsigned int r;
  asm("mul.hi.u32 %0, %1, %2;" : "=r"(r) : "r"(a), "r"(b));
  return r;
}
__device__ __forceinline__ unsigned int __umul24hi(unsigned int a, unsigned int b) {
  unsigned int r;
  asm("mul24.hi.u32 %0, %1, %2;" : "=r"(r) : "r"(a), "r"(b));
  return r;
}

// 1/a within 1 ulp, subnormal results flushed to zero: the one instruction __fdividef
// surrounds with a scaling for divisors beyond 2^126.
__device__ __forceinline__ float __frcp_approx(float a) {
  float r;
  asm("rcp.approx.ftz.f32 %0, %1;" : "=f"(r) : "f"(a));
  return r;
}

#define VORN_PTX2(name, op)                                                      \
  __device__ __forceinline__ unsigned int name(unsigned int a, unsigned int b) { \
    unsigned int r;                                                              \
    asm volatile(op " %0, %1, %2;" : "=r"(r) : "r"(a), "r"(b));                  \
    return r;                                                                    \
  }
#define VORN_PTX3(name, op)                                                                      \
  __device__ __forceinline__ unsigned int name(unsigned int a, unsigned int b, unsigned int c) { \
    unsigned int r;                                                                              \
    asm volatile(op " %0, %1, %2, %3;" : "=r"(r) : "r"(a), "r"(b), "r"(c));                      \
    return r;                                                                                    \
  }

// A _cc ending writes the flag, and addc, subc or madc reads it. A chain starts with a form that
// only writes and ends with one that only reads: __add_cc(0xffffffff, 1) returns 0 and sets the
// carry, then __addc(0, 0) returns 1.
VORN_PTX2(__add_cc, "add.cc.u32")
VORN_PTX2(__addc_cc, "addc.cc.u32")
VORN_PTX2(__addc, "addc.u32")
VORN_PTX2(__sub_cc, "sub.cc.u32")
VORN_PTX2(__subc_cc, "subc.cc.u32")
VORN_PTX2(__subc, "subc.u32")
VORN_PTX3(__umad32, "mad.lo.u32")
VORN_PTX3(__umad32_cc, "mad.lo.cc.u32")
VORN_PTX3(__umad32c, "madc.lo.u32")
VORN_PTX3(__umad32c_cc, "madc.lo.cc.u32")
VORN_PTX3(__umad32hi, "mad.hi.u32")
VORN_PTX3(__umad32hi_cc, "mad.hi.cc.u32")
VORN_PTX3(__umad32hic, "madc.hi.u32")
VORN_PTX3(__umad32hic_cc, "madc.hi.cc.u32")

#undef VORN_PTX2
#undef VORN_PTX3

__device__ __forceinline__ unsigned int ___clz(unsigned int a) { return (unsigned int)__clz((int)a); }
__device__ __forceinline__ unsigned int ___popcnt(unsigned int a) { return (unsigned int)__popc(a); }
