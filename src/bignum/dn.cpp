// The dn numbers: host multi-precision arithmetic on word arrays (count in word
// 0, limbs after it) and decimal printing of fixed-width values. No heap use;
// every temporary is a DN_WORDS array on the stack.
#include "bignum/dn.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

void dn_normalize(unsigned int* a) {
  unsigned int c = a[0];
  while (c > 0 && a[c] == 0) c--;
  a[0] = c;
}

void dn_copy(unsigned int* a, unsigned int* r) {
  dn_normalize(a);
  if (r != a) std::memmove(r, a, (a[0] + 1) * sizeof(unsigned int));
}

int dn_equal(unsigned int* a, unsigned int* b) {
  dn_normalize(a);
  dn_normalize(b);
  if (a[0] != b[0]) return 0;
  for (unsigned int i = a[0]; i >= 1; i--) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

int dn_greater_or_equal(unsigned int* a, unsigned int* b) {
  dn_normalize(a);
  dn_normalize(b);
  if (b[0] == 0) return 1;
  if (a[0] != b[0]) return a[0] > b[0];
  for (unsigned int i = a[0]; i >= 1; i--) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return 1;
}

// Limb k of a, 0 past its count. Reads limb k before the caller writes r[k],
// which keeps in-place addition and subtraction safe.
static inline uint64_t limb(const unsigned int* a, unsigned int k) { return k <= a[0] ? a[k] : 0; }

void dn_add(unsigned int* a, unsigned int* b, unsigned int* r) {
  dn_normalize(a);
  dn_normalize(b);
  const unsigned int n = a[0] > b[0] ? a[0] : b[0];
  uint64_t carry = 0;
  for (unsigned int k = 1; k <= n; k++) {
    uint64_t t = limb(a, k) + limb(b, k) + carry;
    r[k] = (unsigned int)t;
    carry = t >> 32;
  }
  if (carry) {
    r[n + 1] = 1;
    r[0] = n + 1;
  } else {
    r[0] = n;
  }
}

void dn_sub(unsigned int* a, unsigned int* b, unsigned int* r) {
  dn_normalize(a);
  dn_normalize(b);
  const unsigned int n = a[0];
  uint64_t borrow = 0;
  for (unsigned int k = 1; k <= n; k++) {
    uint64_t t = limb(a, k) - limb(b, k) - borrow;
    r[k] = (unsigned int)t;
    borrow = t >> 63;  // the 64-bit difference went negative
  }
  r[0] = n;
}

void dn_mul(unsigned int* a, unsigned int* b, unsigned int* r) {
  dn_normalize(a);
  dn_normalize(b);
  unsigned int ta[DN_WORDS];
  unsigned int tb[DN_WORDS];
  // The product is built in r, so an operand that is also the result is read
  // from a copy.
  if (a == r) {
    std::memcpy(ta, a, (a[0] + 1) * sizeof(unsigned int));
    if (b == a) b = ta;
    a = ta;
  }
  if (b == r) {
    std::memcpy(tb, b, (b[0] + 1) * sizeof(unsigned int));
    b = tb;
  }
  const unsigned int na = a[0], nb = b[0];
  for (unsigned int k = 1; k <= na + nb; k++) r[k] = 0;
  for (unsigned int i = 1; i <= na; i++) {
    // Quotient estimates in dn_mod are one limb and zeros below it.
    if (a[i] == 0) continue;
    uint64_t carry = 0;
    for (unsigned int j = 1; j <= nb; j++) {
      uint64_t t = (uint64_t)a[i] * b[j] + r[i + j - 1] + carry;
      r[i + j - 1] = (unsigned int)t;
      carry = t >> 32;
    }
    r[i + nb] = (unsigned int)carry;
  }
  r[0] = na + nb;
}

void dn_square(unsigned int* a, unsigned int* r) { dn_mul(a, a, r); }

void dn_dec_top_word(unsigned int* a) {
  const unsigned int c = a[0];
  if (c == 0) return;
  if (a[c] == 1 && c > 1) {
    a[c] = 0;
    a[0] = c - 1;
    a[c - 1] = 0xFFFFFFFF;
  } else {
    a[c]--;
  }
}

// The top two limbs of a normalised non-zero dn number as one double, scaled
// alike for every count (a single limb counts as the upper half).
static double head(const unsigned int* a) {
  const unsigned int c = a[0];
  uint64_t h = (uint64_t)a[c] << 32;
  if (c >= 2) h |= a[c - 1];
  return (double)h;
}

void dn_mod(unsigned int* a, unsigned int* b, unsigned int* r) {
  unsigned int divisor[DN_WORDS];
  unsigned int q[DN_WORDS];
  unsigned int s[DN_WORDS];
  dn_normalize(a);
  dn_normalize(b);
  if (r == b) {
    std::memcpy(divisor, b, (b[0] + 1) * sizeof(unsigned int));
    b = divisor;
  }
  dn_copy(a, r);
  const unsigned int nb = b[0];
  const double d_head = head(b);
  while (dn_greater_or_equal(r, b)) {
    const unsigned int nr = r[0];
    const double x_head = head(r);
    unsigned int m;
    double digit;
    if (x_head >= d_head || nr == nb) {
      m = nr - nb + 1;
      digit = x_head / d_head;
    } else {
      m = nr - nb;
      digit = x_head * 4294967296.0 / d_head;
    }
    // Rounding can give exactly 2^32 (divisor head 1:0); the largest limb is
    // the right digit then, and wrapping would cost up to 2^32 rounds.
    unsigned int top = digit >= 4294967295.0 ? 0xFFFFFFFFu : (unsigned int)digit;
    if (top == 0) top = 1;
    for (unsigned int k = 1; k < m; k++) q[k] = 0;
    q[m] = top;
    q[0] = m;
    dn_mul(q, b, s);
    while (!dn_greater_or_equal(r, s)) {
      dn_dec_top_word(q);
      dn_mul(q, b, s);
    }
    dn_sub(r, s, r);
  }
}

unsigned int dn_mod_int(unsigned int* a, unsigned int m) {
  dn_normalize(a);
  uint64_t rem = 0;
  for (unsigned int k = a[0]; k >= 1; k--) rem = ((rem << 32) | a[k]) % m;
  return (unsigned int)rem;
}

// Decimal text of a W-word value by repeated division by 10; at most
// max_digits digits, which is the length of 2^(32W) - 1.
template <int W>
static void print_dez_words(char* text, uint_words<W> v, int max_digits) {
  char digits[W * 10 + 1];
  int n = 0;
  bool nonzero = false;
  for (int i = 0; i < W; i++) nonzero |= v.d[i] != 0;
  if (!nonzero) {
    std::strcpy(text, "0");
    return;
  }
  int top = W - 1;  // highest non-zero word; the passes skip the zeros above it
  while (top >= 0 && n < max_digits) {
    uint64_t rem = 0;
    for (int i = top; i >= 0; i--) {
      uint64_t t = (rem << 32) | v.d[i];
      v.d[i] = (unsigned int)(t / 10);
      rem = t % 10;
    }
    digits[n++] = (char)('0' + rem);
    while (top >= 0 && v.d[top] == 0) top--;
  }
  for (int i = 0; i < n; i++) text[i] = digits[n - 1 - i];
  text[n] = '\0';
}

void print_dez512(char* text, int512 v) { print_dez_words<16>(text, v, 155); }

void print_dez192(char* text, int192 v) { print_dez_words<6>(text, v, 58); }

void print_dez96(int96 v, char* text) {
  int192 wide{};
  for (int i = 0; i < 3; i++) wide.d[i] = v.d[i];
  print_dez192(text, wide);
}

void dn_print(const unsigned int* a, char* text) {
  int512 v{};
  for (unsigned int i = 0; i < 16 && i < a[0]; i++) v.d[i] = a[i + 1];
  print_dez512(text, v);
}
