// GMP integers for the tests and benchmarks that check against GMP: a value that
// frees itself, word arrays (least significant word first) to and from it, and
// its text for failure messages.
#pragma once

#include <gmp.h>

#include <string>
#include <vector>

// A GMP integer that frees itself; it converts to the mpz_ptr the GMP calls take.
struct mpz {
  mpz_t z;
  mpz() { mpz_init(z); }
  explicit mpz(const char* decimal) { mpz_init_set_str(z, decimal, 10); }
  mpz(const mpz& o) { mpz_init_set(z, o.z); }
  mpz& operator=(const mpz& o) {
    mpz_set(z, o.z);
    return *this;
  }
  ~mpz() { mpz_clear(z); }
  operator mpz_ptr() { return z; }
  operator mpz_srcptr() const { return z; }
};

// z in `base` (2 to 62), lower-case digits, without prefix.
inline std::string mpz_string(mpz_srcptr z, int base) {
  char* p = mpz_get_str(nullptr, base, z);
  std::string s(p);
  void (*free_fn)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &free_fn);
  free_fn(p, s.size() + 1);
  return s;
}

inline std::string hex_mpz(mpz_srcptr z) { return "0x" + mpz_string(z, 16); }

inline void words_to_mpz(mpz_ptr z, const unsigned* w, int n) {
  mpz_import(z, (size_t)n, -1, sizeof(unsigned), 0, 0, w);
}

// the low n words of z (z >= 0)
inline std::vector<unsigned> mpz_to_words(mpz_srcptr z, int n) {
  mpz t;
  mpz_fdiv_r_2exp(t, z, 32 * n);
  std::vector<unsigned> w(n + (int)mpz_size(t) * 2 + 1, 0);
  mpz_export(w.data(), nullptr, -1, sizeof(unsigned), 0, 0, t);
  w.resize(n);
  return w;
}

inline void mpz_set_u128(mpz_ptr z, unsigned __int128 x) {
  mpz_set_ui(z, (unsigned long)(x >> 64));
  mpz_mul_2exp(z, z, 64);
  mpz_add_ui(z, z, (unsigned long)x);
}
