// q divides MM_p when 2^(2^p) = 2 (mod q) for odd q, and F_m when
// 2^(2^m) = -1 (mod q): both from the re-check's 2^(2^e) mod q.
#include "bignum/factor_check.h"

#include <cstdlib>
#include <cstring>

#include "bignum/dn.h"
#include "bignum/verify.h"

namespace {

constexpr size_t kMaxDigits = 150;  // about 500 bits: far beyond every kernel
constexpr unsigned kMaxExponent = 1000;

// The exponent after `prefix` in name: digits only, 5 ... kMaxExponent.
bool exponent_after(const std::string& name, const char* prefix, unsigned* e) {
  const size_t n = std::strlen(prefix);
  if (name.compare(0, n, prefix) != 0 || name.size() == n || name.size() > n + 4) return false;
  unsigned v = 0;
  for (size_t i = n; i < name.size(); i++) {
    if (name[i] < '0' || name[i] > '9') return false;
    v = v * 10 + (unsigned)(name[i] - '0');
  }
  if (v < 5 || v > kMaxExponent || name[n] == '0') return false;
  *e = v;
  return true;
}

// q from its decimal digits; false for anything but digits.
bool from_decimal(const std::string& digits, unsigned int* q) {
  q[0] = 1;
  q[1] = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // q = 10 q + digit, limb by limb.
    unsigned long long carry = (unsigned long long)(c - '0');
    for (unsigned i = 1; i <= q[0]; i++) {
      const unsigned long long t = (unsigned long long)q[i] * 10 + carry;
      q[i] = (unsigned int)t;
      carry = t >> 32;
    }
    if (carry != 0) q[++q[0]] = (unsigned int)carry;
  }
  dn_normalize(q);
  return true;
}

}  // namespace

bool factor_divides(const std::string& name, const std::string& digits) {
  unsigned e = 0;
  const bool fermat = exponent_after(name, "F", &e);
  if (!fermat && !exponent_after(name, "MM", &e)) return false;
  if (digits.empty() || digits.size() > kMaxDigits || digits[0] == '0') return false;
  unsigned int q[DN_WORDS], v[DN_WORDS], expected[DN_WORDS];
  if (!from_decimal(digits, q)) return false;
  if (q[0] == 1 && q[1] < 3) return false;  // 1 and 2 divide neither
  if ((q[1] & 1) == 0) return false;        // both numbers are odd
  power_of_power_mod(e, q, v);
  dn_normalize(v);
  if (fermat) {
    // q - 1
    unsigned int one[DN_WORDS] = {1, 1};
    dn_sub(q, one, expected);
  } else {
    expected[0] = 1;
    expected[1] = 2;
  }
  dn_normalize(expected);
  return dn_equal(v, expected) != 0;
}
