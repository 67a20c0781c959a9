// Shared pieces of the sieve tests: a run record set up for the sieve alone, an
// independent prime list, reads of the device tables, and the candidate
// arithmetic done with GMP.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/candidate.h"
#include "device/gpu.h"
#include "run/mystuff.h"
#include "sieve/gpusieve.h"

namespace sieve_test {

// Word indices in the row table (four arrays of 4224 entries, then the pairs).
constexpr int kRows = 4224;
constexpr int kPairs = 4 * kRows;

inline mystuff_t sieve_record(int primes, int sieve_bits) {
  mystuff_t m;
  std::memset(&m, 0, sizeof(m));
  m.sieve.primes = primes;
  m.sieve.primes_auto = 0;
  m.sieve.size = sieve_bits;
  m.sieve.processing_size = 8192;
  m.stage.bit_min = -1;
  m.stage.bit_max = -1;
  return m;
}

// At least the first `count` primes (and all below 2^24 at most) by a plain
// sieve of Eratosthenes; grows on demand and keeps what it computed.
inline const std::vector<unsigned>& reference_primes(size_t count = 82486) {
  static std::vector<unsigned> primes;
  if (primes.size() >= count) return primes;
  // The n-th prime is below n (ln n + ln ln n) for n >= 6.
  const double n = count < 6 ? 6.0 : (double)count;
  const unsigned limit = (unsigned)(n * (std::log(n) + std::log(std::log(n)))) + 16;
  std::vector<char> composite(limit, 0);
  primes.clear();
  for (unsigned i = 2; i < limit; ++i) {
    if (composite[i]) continue;
    primes.push_back(i);
    for (unsigned long long m = (unsigned long long)i * i; m < limit; m += i) composite[m] = 1;
  }
  return primes;
}

template <class T>
std::vector<T> read_device(const void* device, size_t bytes) {
  std::vector<T> v(bytes / sizeof(T));
  EXPECT_EQ(cudaMemcpy(v.data(), device, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  return v;
}

inline size_t rowinfo_bytes(int count) { return 67584 + 8 * (size_t)count; }

// Bytes of pinfo for R rows, from the layout: special row, 64K rows, the
// crossover row and each group's full row plus packed rows.
inline size_t pinfo_bytes(int R) {
  size_t bytes = 1024 + 2048 * (size_t)std::min(R, 25);
  if (R < 27) return bytes;
  bytes += 3072;
  const int widths[3] = {std::min(R, 48) - 26, std::min(R, 317) - 48, R - 317};
  for (int a : widths)
    if (a > 0) bytes += 3072 + 1024 * (size_t)(a - 1);
  return bytes;
}

// A number to sieve for: q(k) = 2k(2^p - 1) + 1 or k*2^n + 1.
struct number_t {
  int fermat;
  unsigned exponent;
};

// q(k) for a k given as an mpz.
inline void candidate(mpz_t q, const number_t& n, const mpz_t k) { candidate_q(q, n.fermat, n.exponent, k); }

// The window starting at k_base + 4620*bits_ahead: q(k) of its first bit and
// the per-bit step, so that bit i stands for q0 + i*delta.
struct window_t {
  mpz_t q0, delta;
  window_t(const number_t& n, unsigned long long k_base, unsigned long long bits_ahead = 0) {
    mpz_inits(q0, delta, nullptr);
    mpz_t k, q1;
    mpz_inits(k, q1, nullptr);
    mpz_set_ui(k, (unsigned long)(k_base >> 32));
    mpz_mul_2exp(k, k, 32);
    mpz_add_ui(k, k, (unsigned long)(k_base & 0xFFFFFFFFu));
    mpz_t ahead;
    mpz_init_set_ui(ahead, (unsigned long)bits_ahead);
    mpz_addmul_ui(k, ahead, 4620);
    mpz_clear(ahead);
    candidate(q0, n, k);
    mpz_add_ui(k, k, 4620);
    candidate(q1, n, k);
    mpz_sub(delta, q1, q0);
    mpz_clears(k, q1, nullptr);
  }
  ~window_t() { mpz_clears(q0, delta, nullptr); }
  window_t(const window_t&) = delete;
  window_t& operator=(const window_t&) = delete;

  // (q0 + i*delta) mod l.
  unsigned long residue(unsigned long l, unsigned long long i) const {
    const unsigned long long a = mpz_fdiv_ui(q0, l), d = mpz_fdiv_ui(delta, l);
    return (unsigned long)((a + (unsigned __int128)(i % l) * d) % l);
  }
  // The unique i in 0 ... l-1 with l | q0 + i*delta, for a prime l that does
  // not divide delta: i = -q0 * delta^(l-2) mod l.
  unsigned long first_hit(unsigned long l) const {
    const unsigned long long a = mpz_fdiv_ui(q0, l), d = mpz_fdiv_ui(delta, l);
    EXPECT_NE(d, 0u) << "step not invertible mod " << l;
    unsigned long long inv = 1, base = d;
    for (unsigned long e = l - 2; e != 0; e >>= 1) {
      if (e & 1) inv = inv * base % l;
      base = base * base % l;
    }
    return (unsigned long)((l - a) % l * inv % l);
  }
};

// Where the bit to clear of each prime index lives, read from the row table
// the device holds: the 16-bit slot of a special-code prime, or the word and
// mask of a row prime.
struct position_map_t {
  std::vector<long> word_of;  // pinfo word index per prime index, -1 for special primes
  std::vector<unsigned> mask_of;
};

inline position_map_t position_map(const mystuff_t& m) {
  const int count = m.sieve.primes;
  const int R = (int)primes_per_thread;
  const std::vector<int> ri = read_device<int>(m.sieve.d_rowinfo, rowinfo_bytes(count));
  position_map_t map;
  map.word_of.assign(count, -1);
  map.mask_of.assign(count, 0);
  for (int r = 0; r < R; ++r)
    for (int t = 0; t < 256; ++t) {
      const int i = ri[kRows + r] + ri[2 * kRows + r] * t;
      map.word_of[i] = ri[r] / 4 + t;
      map.mask_of[i] = (unsigned)ri[3 * kRows + r];
    }
  return map;
}

// Every prime's bit to clear as the device tables hold it now (index 0 ... 4 unused).
inline std::vector<unsigned> read_positions(const mystuff_t& m, const position_map_t& map) {
  const std::vector<unsigned> p = read_device<unsigned>(m.sieve.d_pinfo, pinfo_bytes((int)primes_per_thread));
  std::vector<unsigned> pos(map.word_of.size(), 0);
  for (size_t i = 5; i < pos.size(); ++i) {
    if (map.word_of[i] < 0)
      pos[i] = (p[i / 2] >> (16 * (i % 2))) & 0xFFFF;
    else
      pos[i] = p[map.word_of[i]] & ~map.mask_of[i];
  }
  return pos;
}

// The reference window: for every sieving prime, its hits follow from the
// first hit that GMP finds; a bit survives when no prime hits it.
inline std::vector<unsigned> reference_bits(const number_t& n, unsigned long long k_base, unsigned long long ahead,
                                            int count, unsigned bits) {
  std::vector<unsigned> words(bits / 32, 0xFFFFFFFFu);
  const window_t w(n, k_base, ahead);
  const std::vector<unsigned>& primes = reference_primes(count);
  for (int i = 5; i < count; ++i) {
    const unsigned l = primes[i];
    if (mpz_fdiv_ui(w.delta, l) == 0) continue;
    for (unsigned long b = w.first_hit(l); b < bits; b += l) words[b / 32] &= ~(1u << (b % 32));
  }
  return words;
}

// A sieve case: the prime-table size, the number, the class's first k, and its name.
struct sieve_case_t {
  int primes;
  number_t n;
  unsigned long long k_base;
  const char* what;
};

}  // namespace sieve_test
