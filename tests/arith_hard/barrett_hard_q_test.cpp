// The exponentiation on the moduli where the Barrett reduction is hardest: q just above
// 2^(32W-1), just below 2^(32W) and made of long runs of ones and zeros, for every width
// and every Fermat shape, checked against GMP; and the same shapes 3 and 4 bits lower, on
// either side of the smallest headroom with which the squarings keep their residues below 4q
// without subtracting. An entry bounded as a kernel with that headroom bounds it builds its
// own form of the full reduction, which only a q one word narrower reaches: those run too.
// This program is built
// with the reduction's correction counter, so each width also shows that all three
// subtractions ran (and that the residues below 4q reached 3q).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/seed.h"
#include "cpu/cpu_controls.h"
#include "device/test_controls.h"
#include "kernels/arith_util.h"
#include "kernels/powmod.cuh"

unsigned long long vorn_barrett_corrections[8];

using namespace arith_test;

namespace {

// Moduli per width. Among these shapes about one reduction in six thousand needs the
// third subtraction; with over a hundred reductions per q, 10^4 q reach it hundreds of
// times per width, and the sanitizers' slower build still dozens of times with fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kModuli = 3000;
#else
constexpr int kModuli = 10000;
#endif

using powmod_fn = void (*)(const unsigned* q, unsigned e, unsigned* r);

// MAX_BITS as a kernel passes it: 32W - kLazyShift and below, the entry promises that every
// q has the headroom, and the full reduction it then builds runs only for a q with an empty
// top word, handed down to the width it has.
template <int W, int J, int MAX_BITS = 32 * W>
void run_powmod(const unsigned* q, unsigned e, unsigned* r) {
  if constexpr (J == 0)
    store(r, pow2_pow2_mod<W, MAX_BITS>(load<W>(q), e));
  else
    store(r, pow2_pow2_mod_fermat<W, J, MAX_BITS>(load<W>(q), e));
}

template <int W, int J>
void run_powmod_headroom(const unsigned* q, unsigned e, unsigned* r) {
  run_powmod<W, J, 32 * W - (int)kLazyShift>(q, e, r);
}

struct entry_t {
  int width;   // words the entry is called with
  int reduce;  // words of q, so the width the reduction runs at (below `width` for W = 1, 2)
  int j;       // Fermat entry: the low j words of q are 1, 0, ...
  powmod_fn fn;
  bool headroom;  // the entry of a kernel whose bit limit leaves every q the headroom
};

// Widths 1 and 2 are reached through the 3-word entry, which hands a q with empty top
// words down to the width it has.
const entry_t kEntries[] = {
    {3, 1, 0, run_powmod<3, 0>, false},
    {3, 2, 0, run_powmod<3, 0>, false},
    {3, 3, 0, run_powmod<3, 0>, false},
    {4, 4, 0, run_powmod<4, 0>, false},
    {5, 5, 0, run_powmod<5, 0>, false},
    {6, 6, 0, run_powmod<6, 0>, false},
    {7, 7, 0, run_powmod<7, 0>, false},
    {8, 8, 0, run_powmod<8, 0>, false},
    {3, 3, 1, run_powmod<3, 1>, false},
    {4, 4, 1, run_powmod<4, 1>, false},
    {4, 4, 2, run_powmod<4, 2>, false},
    {5, 5, 2, run_powmod<5, 2>, false},
    {5, 5, 3, run_powmod<5, 3>, false},
    {6, 6, 3, run_powmod<6, 3>, false},
    {6, 6, 4, run_powmod<6, 4>, false},
    {7, 7, 4, run_powmod<7, 4>, false},
    {7, 7, 5, run_powmod<7, 5>, false},
    {8, 8, 5, run_powmod<8, 5>, false},
    {8, 8, 6, run_powmod<8, 6>, false},
    // the same reductions, one word narrower than such a kernel's entry
    {4, 3, 0, run_powmod_headroom<4, 0>, true},
    {5, 4, 0, run_powmod_headroom<5, 0>, true},
    {6, 5, 0, run_powmod_headroom<6, 0>, true},
    {7, 6, 0, run_powmod_headroom<7, 0>, true},
    {8, 7, 0, run_powmod_headroom<8, 0>, true},
    {4, 3, 1, run_powmod_headroom<4, 1>, true},
    {6, 5, 3, run_powmod_headroom<6, 3>, true},
    {8, 7, 5, run_powmod_headroom<8, 5>, true},
};

void PrintTo(const entry_t& e, std::ostream* os) {
  *os << "W=" << e.reduce << " J=" << e.j << (e.headroom ? " from a headroom entry" : "");
}

// A value of exactly `bits` bits (top bit set) in the hard shapes, chosen by `shape`:
// 0: just above 2^(bits-1), 1: just below 2^bits, 2: runs of ones and zeros.
void hard_value(mpz_ptr v, std::mt19937_64& gen, int bits, int shape) {
  mpz t;
  if (shape == 0) {
    mpz_ui_pow_ui(v, 2, bits - 1);
    const int low = 1 + (int)(gen() % (bits - 1));  // the offset's length
    const std::vector<unsigned> off = random_words(gen, (low + 31) / 32, low);
    words_to_mpz(t, off.data(), (int)off.size());
    mpz_add(v, v, t);
  } else if (shape == 1) {
    mpz_ui_pow_ui(v, 2, bits);
    const int low = 1 + (int)(gen() % (bits - 1));
    const std::vector<unsigned> off = random_words(gen, (low + 31) / 32, low);
    words_to_mpz(t, off.data(), (int)off.size());
    mpz_add_ui(t, t, 1);
    mpz_sub(v, v, t);
  } else {
    mpz_set_ui(v, 0);
    bool one = true;  // the top run is ones, so the value has `bits` bits
    for (int top = bits; top > 0;) {
      const int run = 1 + (int)(gen() % (gen() % 2 ? 80 : 12));
      const int lo = top > run ? top - run : 0;
      if (one)
        for (int b = lo; b < top; b++) mpz_setbit(v, b);
      top = lo;
      one = !one;
    }
  }
}

// A hard q for the entry: odd, of exactly 32*reduce - gap bits; for the Fermat entry
// q = b*2^(32j) + 1 with b hard.
void hard_q(mpz_ptr q, std::mt19937_64& gen, const entry_t& e, int gap, int shape) {
  if (e.j == 0) {
    hard_value(q, gen, 32 * e.reduce - gap, shape);
    mpz_setbit(q, 0);
  } else {
    hard_value(q, gen, 32 * (e.reduce - e.j) - gap, shape);
    mpz_mul_2exp(q, q, 32 * e.j);
    mpz_add_ui(q, q, 1);
  }
}

// The reduction counted is the GPU's word code, which the layer runs on request
// in place of its faster host engine.
class HardModuli : public ::testing::TestWithParam<entry_t> {
 protected:
  void SetUp() override { ASSERT_TRUE(vorn_layer_set_arith_path("words32")); }
  void TearDown() override { vorn_layer_set_arith_path(nullptr); }
};

// The entry on kModuli hard q of 32*reduce - gap bits against GMP, adding to the counts of
// the corrections.
void check_moduli(const entry_t& e, int gap) {
  const unsigned long long seed =
      test_seed(0x4A8D5EEDull ^ (1000ull * e.reduce + e.j) ^ ((unsigned long long)gap << 20));
  std::mt19937_64 gen(seed);
  mpz q, want, got, ex, two;
  mpz_set_ui(two, 2);
  int wrong = 0;
  std::vector<unsigned> r(e.width);
  for (int i = 0; i < kModuli; i++) {
    hard_q(q, gen, e, gap, i % 3);
    // enough squarings for many reductions, past any start power 2^(2^t), t < 8
    const unsigned exponent = 120u + (unsigned)(gen() % 100);
    const std::vector<unsigned> qw = mpz_to_words(q, e.width);
    e.fn(qw.data(), exponent, r.data());
    words_to_mpz(got, r.data(), e.width);
    mpz_ui_pow_ui(ex, 2, exponent);
    mpz_powm(want, two, ex, q);
    if (mpz_cmp(want, got) != 0 && wrong++ < 3)
      ADD_FAILURE() << "seed " << seed << " modulus " << i << "\n  q = " << hex_mpz(q) << "\n  e = " << exponent
                    << "\n  got  " << hex_mpz(got) << "\n  want " << hex_mpz(want);
  }
  EXPECT_EQ(wrong, 0) << "wrong residues of " << kModuli;
}

// At the top of the width, and 3 bits below it, one bit short of the headroom below.
TEST_P(HardModuli, MatchGmpAndReachEveryCorrection) {
  const entry_t& e = GetParam();
  for (auto& c : vorn_barrett_corrections) c = 0;
  check_moduli(e, 0);
  check_moduli(e, 3);
  const unsigned long long* n = vorn_barrett_corrections;
  std::printf("W=%d J=%d: %llu reductions, corrections %llu / %llu / %llu\n", e.reduce, e.j, n[0], n[1], n[2], n[3]);
  for (int k = 1; k <= 3; k++)
    EXPECT_GT(n[k], 0u) << "correction " << k << " never ran: the moduli miss the path they are here for";
  EXPECT_EQ(n[4], 0u) << "a q without 4 bits of headroom took the path without subtractions";
}

// At 4 bits below the top the remainders stay below 4q: the worst bound is at q just above
// a power of two (shape 0), where they come nearest to it.
TEST_P(HardModuli, HeadroomMatchGmpAndReachThreeQ) {
  const entry_t& e = GetParam();
  for (auto& c : vorn_barrett_corrections) c = 0;
  check_moduli(e, 4);
  const unsigned long long* n = vorn_barrett_corrections;
  std::printf("W=%d J=%d: %llu reductions below 4q, at least q / 2q / 3q: %llu / %llu / %llu\n", e.reduce, e.j, n[4],
              n[5], n[6], n[7]);
  EXPECT_EQ(n[0], 0u) << "a q with 4 bits of headroom took the path with subtractions";
  for (int k = 5; k <= 7; k++)
    EXPECT_GT(n[k], 0u) << "no remainder reached " << k - 4 << "q: the moduli miss the path they are here for";
}

// The smallest q of the width, 32(W-1) + 1 bits, which comes nearest to the start power
// 2^(2^t) of the exponentiation (2^64 at W = 3 and 4, 2^128 from 5 words; 2^(32(W-1)) itself
// at W = 2, 3 and 5): t is the width's alone from two words on, and a slip in it shows here.
TEST_P(HardModuli, SmallestOfWidthMatchGmp) {
  if (GetParam().reduce == 1) GTEST_SKIP() << "a one-word q counts its start";
  check_moduli(GetParam(), 31);
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, HardModuli, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<entry_t>& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "W%d_J%d%s", info.param.reduce, info.param.j,
                                         info.param.headroom ? "_headroom_entry" : "");
                           return std::string(name);
                         });

}  // namespace
