// Temporary, slow but plainly correct 2^(2^e) mod q for the factoring kernels
// until the Barrett exponentiation is in place: modular squaring by
// double-and-add over the bits of the operand.
#pragma once

#include "device/gpu.h"
#include "kernels/int_types.h"

// a = (2a or a + b) mod q for a, b < q: the sum may carry out of W words.
template <int W>
__device__ __forceinline__ void stub_add_mod(uint_words<W>& a, const uint_words<W>& b, const uint_words<W>& q) {
  unsigned int carry = 0;
  for (int i = 0; i < W; i++) {
    const unsigned long long s = (unsigned long long)a.d[i] + b.d[i] + carry;
    a.d[i] = (unsigned int)s;
    carry = (unsigned int)(s >> 32);
  }
  bool ge = carry != 0;
  if (!ge) {
    ge = true;
    for (int i = W - 1; i >= 0; i--) {
      if (a.d[i] != q.d[i]) {
        ge = a.d[i] > q.d[i];
        break;
      }
    }
  }
  if (ge) {
    unsigned int borrow = 0;
    for (int i = 0; i < W; i++) {
      const unsigned long long d = (unsigned long long)a.d[i] - q.d[i] - borrow;
      a.d[i] = (unsigned int)d;
      borrow = (unsigned int)(d >> 32) & 1u;
    }
  }
}

// r = 2^(2^e) mod q, fully reduced (0 <= r < q), for odd q >= 3, q < 2^BITS, BITS <= 32*W, e >= 1.
template <int W, int BITS>
__device__ __forceinline__ uint_words<W> pow2_pow2_mod(const uint_words<W>& q, unsigned e) {
  uint_words<W> r{};
  r.d[0] = 2;
  for (unsigned s = 0; s < e; s++) {
    uint_words<W> acc{};
    for (int bit = 32 * W - 1; bit >= 0; bit--) {
      const uint_words<W> twice = acc;
      stub_add_mod<W>(acc, twice, q);
      if ((r.d[bit >> 5] >> (bit & 31)) & 1u) stub_add_mod<W>(acc, r, q);
    }
    r = acc;
  }
  return r;
}
