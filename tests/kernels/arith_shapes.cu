// The shortcuts for the two candidate shapes against GMP: each must equal the plain
// remainder step or product with the full candidate q, built here from k (MM_p) or b (Fermat).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arith_shapes.cuh"
#include "arith_util.h"
#include "common/candidate.h"
#include "common/seed.h"
#include "device_cases.cuh"

using namespace arith_test;

namespace {

// A case holds x (x_words), a, k (k_words) and k << ((p+1) mod 32) (3 words) one after
// another; each adapter takes the operands its shortcut has.
template <int R, int A, int K, auto F>
__device__ void mm_initial_case(const unsigned* in, unsigned* out) {
  uint_words<R> res;
  F(&res, load<A>(in), load<K>(in + A));
  store(out, res);
}
template <int R, int A, auto F>
__device__ void mm_initial2_case(const unsigned* in, unsigned* out) {
  uint_words<R> res;
  F(&res, load<A>(in), load<3>(in + A), load<3>(in + A + 3));
  store(out, res);
}
template <int R, int X, int A, auto F>
__device__ void mm_step_case(const unsigned* in, unsigned* out) {
  uint_words<R> res;
  F(&res, load<X>(in), load<A>(in + X), load<3>(in + X + A), load<3>(in + X + A + 3));
  store(out, res);
}

struct mm_shortcut_t {
  const char* name;
  unsigned p;
  int out_words, x_words, a_words, k_words;  // x_words 0: the implied power-of-two dividend
  bool two_operands;                         // (k, k << ((p+1) mod 32)) instead of k alone
  bool scaled16;                             // the quotient counts in units of 2^16
  case_runner run;
};

// The shortcuts one to a line, as tables.
// clang-format off
#define MM_INITIAL(name, p, r, a, k, s16) mm_shortcut_t{#name, p, r, 0, a, k, false, s16, run_cases<mm_initial_case<r, a, k, name>>}
#define MM_INITIAL2(name, p, r, a, s16) mm_shortcut_t{#name, p, r, 0, a, 3, true, s16, run_cases<mm_initial2_case<r, a, name>>}
#define MM_STEP(name, p, r, x, a) mm_shortcut_t{#name, p, r, x, a, 3, true, false, run_cases<mm_step_case<r, x, a, name>>}
const mm_shortcut_t kMm[] = {
    MM_INITIAL(mulsub_96_M31_initial_special, 31, 3, 3, 3, false),
    MM_INITIAL(mulsub_128_M31_initial_special, 31, 4, 4, 4, false),
    MM_INITIAL(mulsub_128_M61_initial_special, 61, 4, 4, 4, false),
    MM_INITIAL(mulsub_160_M89_initial_special, 89, 5, 5, 5, false),
    MM_INITIAL(mulsub_192_160_M89_initial_special16, 89, 6, 6, 5, true),
    MM_INITIAL2(mulsub_160_M107_initial_special, 107, 5, 5, false),
    MM_STEP(mulsub_160_M107_special, 107, 5, 10, 5),
    MM_INITIAL2(mulsub_192_M107_initial_special, 107, 6, 6, false),
    MM_STEP(mulsub_192_M107_special, 107, 6, 11, 6),
    MM_INITIAL2(mulsub_192_160_M107_initial_special16, 107, 6, 6, true),
    MM_STEP(mulsub_192_160_M107_special, 107, 6, 11, 6),
    MM_INITIAL2(mulsub_192_M127_initial_special, 127, 6, 6, false),
    MM_STEP(mulsub_192_M127_special, 127, 6, 12, 6),
};
#undef MM_INITIAL
#undef MM_INITIAL2
#undef MM_STEP

struct fermat_shortcut_t {
  const char* name;
  int j;  // q = (b << 32j) + 1
  int out_words, a_words, b_words;
  bool initial, scaled16;
  case_runner run;  // a then b in, the product out
};

const fermat_shortcut_t kFermat[] = {
    {"mul_96_F0_31_initial_special", 0, 3, 3, 3, true, false, run_cases<binary_case<3, 3, 3, mul_96_F0_31_initial_special>>},
    {"mul_128_96_F0_31_initial_special16", 0, 4, 4, 3, true, true, run_cases<binary_case<4, 4, 3, mul_128_96_F0_31_initial_special16>>},
    {"mul_96_F32_63_initial_special", 1, 3, 3, 3, true, false, run_cases<binary_case<3, 3, 3, mul_96_F32_63_initial_special>>},
    {"mul_96_F32_63_special", 1, 3, 3, 3, false, false, run_cases<binary_case<3, 3, 3, mul_96_F32_63_special>>},
    {"mul_128_96_F32_63_initial_special16", 1, 4, 4, 3, true, true, run_cases<binary_case<4, 4, 3, mul_128_96_F32_63_initial_special16>>},
    {"mul_128_96_F32_63_special", 1, 4, 4, 3, false, false, run_cases<binary_case<4, 4, 3, mul_128_96_F32_63_special>>},
    {"mul_128_F32_63_initial_special", 1, 4, 4, 4, true, false, run_cases<binary_case<4, 4, 4, mul_128_F32_63_initial_special>>},
    {"mul_128_F32_63_special", 1, 4, 4, 4, false, false, run_cases<binary_case<4, 4, 4, mul_128_F32_63_special>>},
    {"mul_160_128_F32_63_special", 1, 5, 5, 4, false, false, run_cases<binary_case<5, 5, 4, mul_160_128_F32_63_special>>},
    {"mul_128_F64_95_initial_special", 2, 4, 4, 4, true, false, run_cases<binary_case<4, 4, 4, mul_128_F64_95_initial_special>>},
    {"mul_128_F64_95_special", 2, 4, 4, 4, false, false, run_cases<binary_case<4, 4, 4, mul_128_F64_95_special>>},
    {"mul_160_128_F64_95_special", 2, 5, 5, 4, false, false, run_cases<binary_case<5, 5, 4, mul_160_128_F64_95_special>>},
    {"mul_160_F64_95_initial_special", 2, 5, 5, 5, true, false, run_cases<binary_case<5, 5, 5, mul_160_F64_95_initial_special>>},
    {"mul_160_F64_95_special", 2, 5, 5, 5, false, false, run_cases<binary_case<5, 5, 5, mul_160_F64_95_special>>},
    {"mul_192_160_F64_95_initial_special16", 2, 6, 6, 5, true, true, run_cases<binary_case<6, 6, 5, mul_192_160_F64_95_initial_special16>>},
    {"mul_192_160_F64_95_special", 2, 6, 6, 5, false, false, run_cases<binary_case<6, 6, 5, mul_192_160_F64_95_special>>},
    {"mul_160_F96_127_initial_special", 3, 5, 5, 5, true, false, run_cases<binary_case<5, 5, 5, mul_160_F96_127_initial_special>>},
    {"mul_160_F96_127_special", 3, 5, 5, 5, false, false, run_cases<binary_case<5, 5, 5, mul_160_F96_127_special>>},
    {"mul_192_160_F96_127_initial_special16", 3, 6, 6, 5, true, true, run_cases<binary_case<6, 6, 5, mul_192_160_F96_127_initial_special16>>},
    {"mul_192_160_F96_127_special", 3, 6, 6, 5, false, false, run_cases<binary_case<6, 6, 5, mul_192_160_F96_127_special>>},
    {"mul_192_F96_127_initial_special", 3, 6, 6, 6, true, false, run_cases<binary_case<6, 6, 6, mul_192_F96_127_initial_special>>},
    {"mul_192_F96_127_special", 3, 6, 6, 6, false, false, run_cases<binary_case<6, 6, 6, mul_192_F96_127_special>>},
    {"mul_192_F128_159_initial_special", 4, 6, 6, 6, true, false, run_cases<binary_case<6, 6, 6, mul_192_F128_159_initial_special>>},
    {"mul_192_F128_159_special", 4, 6, 6, 6, false, false, run_cases<binary_case<6, 6, 6, mul_192_F128_159_special>>},
    {"mul_224_192_F128_159_initial_special16", 4, 7, 7, 6, true, true, run_cases<binary_case<7, 7, 6, mul_224_192_F128_159_initial_special16>>},
    {"mul_224_192_F128_159_special", 4, 7, 7, 6, false, false, run_cases<binary_case<7, 7, 6, mul_224_192_F128_159_special>>},
    {"mul_224_F128_159_initial_special", 4, 7, 7, 7, true, false, run_cases<binary_case<7, 7, 7, mul_224_F128_159_initial_special>>},
    {"mul_224_F128_159_special", 4, 7, 7, 7, false, false, run_cases<binary_case<7, 7, 7, mul_224_F128_159_special>>},
    {"mul_224_F160_191_initial_special", 5, 7, 7, 7, true, false, run_cases<binary_case<7, 7, 7, mul_224_F160_191_initial_special>>},
    {"mul_224_F160_191_special", 5, 7, 7, 7, false, false, run_cases<binary_case<7, 7, 7, mul_224_F160_191_special>>},
    {"mul_256_224_F160_191_initial_special16", 5, 8, 8, 7, true, true, run_cases<binary_case<8, 8, 7, mul_256_224_F160_191_initial_special16>>},
    {"mul_256_224_F160_191_special", 5, 8, 8, 7, false, false, run_cases<binary_case<8, 8, 7, mul_256_224_F160_191_special>>},
    {"mul_256_F160_191_initial_special", 5, 8, 8, 8, true, false, run_cases<binary_case<8, 8, 8, mul_256_F160_191_initial_special>>},
    {"mul_256_F160_191_special", 5, 8, 8, 8, false, false, run_cases<binary_case<8, 8, 8, mul_256_F160_191_special>>},
    {"mul_256_F192_223_initial_special", 6, 8, 8, 8, true, false, run_cases<binary_case<8, 8, 8, mul_256_F192_223_initial_special>>},
    {"mul_256_F192_223_special", 6, 8, 8, 8, false, false, run_cases<binary_case<8, 8, 8, mul_256_F192_223_special>>},
};
// clang-format on

constexpr int kRounds = 3000;

TEST(ArithShapes, MmShortcutsAreTheRemainderStepWithQ) {
  const unsigned long long seed = test_seed(0x4D4D5045ull);
  for (const auto& m : kMm) {
    SCOPED_TRACE(m.name);
    std::mt19937_64 gen(seed);
    // k as the kernels have it (up to 65 bits), sometimes as wide as its operand allows
    const int kbits = m.two_operands ? 96 - (int)((m.p + 1) % 32) : 32 * m.k_words;
    const int in_words = m.x_words + m.a_words + m.k_words + 3;
    std::vector<unsigned> in;
    for (int round = 0; round < kRounds; round++) {
      const std::vector<unsigned> x = m.x_words ? edge_words(gen, m.x_words, 32 * m.x_words) : std::vector<unsigned>{};
      const std::vector<unsigned> a = edge_words(gen, m.a_words, 32 * m.a_words);
      const std::vector<unsigned> k = edge_words(gen, m.k_words, round % 2 ? 65 : kbits);
      mpz zk, t;
      words_to_mpz(zk, k.data(), m.k_words);
      mpz_mul_2exp(t, zk, (m.p + 1) % 32);
      const std::vector<unsigned> ks = mpz_to_words(t, 3);
      for (const std::vector<unsigned>& w : {x, a, k, ks}) in.insert(in.end(), w.begin(), w.end());
    }
    const std::vector<unsigned> outs = m.run(in, in_words, m.out_words);
    for (int round = 0; round < kRounds; round++) {
      const unsigned* x = in.data() + (size_t)round * in_words;
      const unsigned* a = x + m.x_words;
      const unsigned* k = a + m.a_words;
      const unsigned* out = outs.data() + (size_t)round * m.out_words;
      mpz zx, za, zk, q, t, want, got;
      words_to_mpz(zx, x, m.x_words);
      words_to_mpz(za, a, m.a_words);
      words_to_mpz(zk, k, m.k_words);
      candidate_q(q, 0, m.p, zk);
      mpz_mul(t, za, q);
      if (m.scaled16) mpz_mul_2exp(t, t, 16);
      mpz_sub(t, zx, t);
      mod_words(want, t, m.out_words);
      words_to_mpz(got, out, m.out_words);
      if (mpz_cmp(got, want) != 0) {
        ADD_FAILURE() << m.name << " seed " << seed << " round " << round << "\n  x = " << hex_mpz(zx)
                      << "\n  a = " << hex_mpz(za) << "\n  k = " << hex_mpz(zk) << "\n  got  "
                      << hex_words(out, m.out_words) << "\n  want " << hex_mpz(want);
        break;
      }
    }
  }
}

TEST(ArithShapes, FermatShortcutsAreTheProductWithQ) {
  const unsigned long long seed = test_seed(0x46455200ull);
  for (const auto& m : kFermat) {
    SCOPED_TRACE(m.name);
    std::mt19937_64 gen(seed);
    const int in_words = m.a_words + m.b_words;
    std::vector<unsigned> in;
    for (int round = 0; round < kRounds; round++) {
      const std::vector<unsigned> a = edge_words(gen, m.a_words, 32 * m.a_words);
      const std::vector<unsigned> b = edge_words(gen, m.b_words, 32 * m.b_words);
      in.insert(in.end(), a.begin(), a.end());
      in.insert(in.end(), b.begin(), b.end());
    }
    const std::vector<unsigned> outs = m.run(in, in_words, m.out_words);
    for (int round = 0; round < kRounds; round++) {
      const unsigned* a = in.data() + (size_t)round * in_words;
      const unsigned* out = outs.data() + (size_t)round * m.out_words;
      mpz za, zb, q, t, want, got;
      words_to_mpz(za, a, m.a_words);
      words_to_mpz(zb, a + m.a_words, m.b_words);
      mpz_mul_2exp(q, zb, 32 * m.j);
      mpz_add_ui(q, q, 1);
      mpz_mul(t, za, q);
      if (m.scaled16) mpz_mul_2exp(t, t, 16);
      if (m.initial) mpz_neg(t, t);
      mod_words(want, t, m.out_words);
      words_to_mpz(got, out, m.out_words);
      if (mpz_cmp(got, want) != 0) {
        ADD_FAILURE() << m.name << " seed " << seed << " round " << round << "\n  a = " << hex_mpz(za)
                      << "\n  b = " << hex_mpz(zb) << "\n  got  " << hex_words(out, m.out_words) << "\n  want "
                      << hex_mpz(want);
        break;
      }
    }
  }
}

// Used as the kernels would: with a = floor(x / q) the MM remainder step leaves x mod q.
TEST(ArithShapes, MmRemainderStepWithTheExactQuotientLeavesTheResidue) {
  std::mt19937_64 gen(test_seed(127));
  constexpr int kCases = 2000, kIn = 12 + 6 + 3 + 3;
  std::vector<unsigned> in;
  for (int round = 0; round < kCases; round++) {
    std::vector<unsigned> k = random_words(gen, 3, 60);  // q below 2^188, as in the largest MM127 kernel
    k[0] |= 1u;
    mpz zk, q, zx, za, r;
    words_to_mpz(zk, k.data(), 3);
    candidate_q(q, 0, 127, zk);
    const std::vector<unsigned> x = random_words(gen, 12, 2 * (int)mpz_sizeinbase(q, 2));
    words_to_mpz(zx, x.data(), 12);
    mpz_fdiv_qr(za, r, zx, q);
    const std::vector<unsigned> a = mpz_to_words(za, 6);
    // (p + 1) mod 32 = 0: the shifted k is k itself
    for (const std::vector<unsigned>& w : {x, a, k, k}) in.insert(in.end(), w.begin(), w.end());
  }
  const std::vector<unsigned> outs = run_cases<mm_step_case<6, 12, 6, mulsub_192_M127_special>>(in, kIn, 6);
  for (int round = 0; round < kCases; round++) {
    const unsigned* x = in.data() + (size_t)round * kIn;
    mpz zk, q, zx, want, got;
    words_to_mpz(zx, x, 12);
    words_to_mpz(zk, x + 18, 3);
    candidate_q(q, 0, 127, zk);
    mpz_fdiv_r(want, zx, q);
    words_to_mpz(got, outs.data() + (size_t)round * 6, 6);
    ASSERT_EQ(mpz_cmp(got, want), 0) << "k = " << hex_mpz(zk) << " x = " << hex_mpz(zx);
  }
}

}  // namespace
