// The shortcuts for the two candidate shapes against GMP: each must equal the plain
// remainder step or product with the full candidate q, built here from k (MM_p) or b (Fermat).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arith_util.h"
#include "kernels/arith_shapes.cuh"

using namespace arith_test;

namespace {

// Describes one remainder step x - a * q for the exponent p. Widths are in 32-bit words, least
// significant word first, so that a single loop can size the operands and check shortcuts with
// different signatures.
struct mm_shortcut_t {
  const char* name;
  unsigned p;
  // The result is compared modulo 2^(32 * out_words). An implied dividend is taken as 0, because
  // its power of two lies above the words that are kept.
  int out_words, x_words, a_words, k_words;  // x_words 0: the implied power-of-two dividend
  // q is k * 2^(p+1) - 2k + 1, and the large term is k shifted by whole words and then by (p+1)
  // mod 32 bits. For p = 107 that is three words and 12 bits, so the second operand is k << 12.
  // For p = 127 it is four words and 0 bits, and both operands are equal.
  bool two_operands;                         // (k, k << ((p+1) mod 32)) instead of k alone
  // The product a * q is then shifted up by 16 bits before it is subtracted; x is not shifted.
  bool scaled16;                             // the quotient counts in units of 2^16
  // A lambda without captures converts to this plain pointer. The arrays carry no length, so the
  // callee relies on the widths in its row.
  void (*fn)(const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out);
};

// The N of each load must fit the widths in the same row, since the vectors passed in are exactly
// that long; a larger N would read past their end. k and ks have three words in the rows with two
// operands. The void casts let a shortcut that ignores x or ks share the common signature. Where x
// has 10 to 12 words, the words at or above out_words cannot change the expected result, because
// the comparison is modulo 2^(32 * out_words).
const mm_shortcut_t kMm[] = {
    {"mulsub_96_M31_initial_special", 31, 3, 0, 3, 3, false, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<3> res; mulsub_96_M31_initial_special(&res, load<3>(a), load<3>(k)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_128_M31_initial_special", 31, 4, 0, 4, 4, false, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<4> res; mulsub_128_M31_initial_special(&res, load<4>(a), load<4>(k)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_128_M61_initial_special", 61, 4, 0, 4, 4, false, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<4> res; mulsub_128_M61_initial_special(&res, load<4>(a), load<4>(k)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_160_M89_initial_special", 89, 5, 0, 5, 5, false, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<5> res; mulsub_160_M89_initial_special(&res, load<5>(a), load<5>(k)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_192_160_M89_initial_special16", 89, 6, 0, 6, 5, false, true,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<6> res; mulsub_192_160_M89_initial_special16(&res, load<6>(a), load<5>(k)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_160_M107_initial_special", 107, 5, 0, 5, 3, true, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<5> res; mulsub_160_M107_initial_special(&res, load<5>(a), load<3>(k), load<3>(ks)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_160_M107_special", 107, 5, 10, 5, 3, true, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<5> res; mulsub_160_M107_special(&res, load<10>(x), load<5>(a), load<3>(k), load<3>(ks)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_192_M107_initial_special", 107, 6, 0, 6, 3, true, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<6> res; mulsub_192_M107_initial_special(&res, load<6>(a), load<3>(k), load<3>(ks)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_192_M107_special", 107, 6, 11, 6, 3, true, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<6> res; mulsub_192_M107_special(&res, load<11>(x), load<6>(a), load<3>(k), load<3>(ks)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_192_160_M107_initial_special16", 107, 6, 0, 6, 3, true, true,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<6> res; mulsub_192_160_M107_initial_special16(&res, load<6>(a), load<3>(k), load<3>(ks)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_192_160_M107_special", 107, 6, 11, 6, 3, true, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<6> res; mulsub_192_160_M107_special(&res, load<11>(x), load<6>(a), load<3>(k), load<3>(ks)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_192_M127_initial_special", 127, 6, 0, 6, 3, true, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<6> res; mulsub_192_M127_initial_special(&res, load<6>(a), load<3>(k), load<3>(ks)); store(out, res); (void)x; (void)ks; }},
    {"mulsub_192_M127_special", 127, 6, 12, 6, 3, true, false,
     [](const unsigned* x, const unsigned* a, const unsigned* k, const unsigned* ks, unsigned* out) { uint_words<6> res; mulsub_192_M127_special(&res, load<12>(x), load<6>(a), load<3>(k), load<3>(ks)); store(out, res); (void)x; (void)ks; }},
};

// Describes one product a * q for a Fermat candidate. As q is (b << 32j) + 1, the product is a
// plus a * b moved up by j words, so its lowest j words are those of a. With j = 2 and four result
// words, only the low two words of a * b still matter.
struct fermat_shortcut_t {
  const char* name;
  int j;  // q = (b << 32j) + 1
  // b is one word narrower than a in the rows whose name holds two widths, such as 160_128 with
  // five words for a and four for b.
  int out_words, a_words, b_words;
  // initial means the result is -(a * q), the remainder step for a power-of-two dividend that
  // vanishes from the words kept. Without it the plain product comes back and nothing is
  // subtracted. scaled16 shifts the product up by 16 bits.
  bool initial, scaled16;
  void (*fn)(const unsigned* a, const unsigned* b, unsigned* out);
};

// The same rule holds as for the table above: the widths in a row size the vectors, and the loads
// in its lambda must agree with them. A new row also needs the right j, because the expected value
// is built from j and b and not from the shortcut.
const fermat_shortcut_t kFermat[] = {
    {"mul_96_F0_31_initial_special", 0, 3, 3, 3, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<3> res; mul_96_F0_31_initial_special(&res, load<3>(a), load<3>(b)); store(out, res); }},
    {"mul_128_96_F0_31_initial_special16", 0, 4, 4, 3, true, true,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<4> res; mul_128_96_F0_31_initial_special16(&res, load<4>(a), load<3>(b)); store(out, res); }},
    {"mul_96_F32_63_initial_special", 1, 3, 3, 3, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<3> res; mul_96_F32_63_initial_special(&res, load<3>(a), load<3>(b)); store(out, res); }},
    {"mul_96_F32_63_special", 1, 3, 3, 3, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<3> res; mul_96_F32_63_special(&res, load<3>(a), load<3>(b)); store(out, res); }},
    {"mul_128_96_F32_63_initial_special16", 1, 4, 4, 3, true, true,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<4> res; mul_128_96_F32_63_initial_special16(&res, load<4>(a), load<3>(b)); store(out, res); }},
    {"mul_128_96_F32_63_special", 1, 4, 4, 3, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<4> res; mul_128_96_F32_63_special(&res, load<4>(a), load<3>(b)); store(out, res); }},
    {"mul_128_F32_63_initial_special", 1, 4, 4, 4, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<4> res; mul_128_F32_63_initial_special(&res, load<4>(a), load<4>(b)); store(out, res); }},
    {"mul_128_F32_63_special", 1, 4, 4, 4, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<4> res; mul_128_F32_63_special(&res, load<4>(a), load<4>(b)); store(out, res); }},
    {"mul_160_128_F32_63_special", 1, 5, 5, 4, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<5> res; mul_160_128_F32_63_special(&res, load<5>(a), load<4>(b)); store(out, res); }},
    {"mul_128_F64_95_initial_special", 2, 4, 4, 4, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<4> res; mul_128_F64_95_initial_special(&res, load<4>(a), load<4>(b)); store(out, res); }},
    {"mul_128_F64_95_special", 2, 4, 4, 4, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<4> res; mul_128_F64_95_special(&res, load<4>(a), load<4>(b)); store(out, res); }},
    {"mul_160_128_F64_95_special", 2, 5, 5, 4, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<5> res; mul_160_128_F64_95_special(&res, load<5>(a), load<4>(b)); store(out, res); }},
    {"mul_160_F64_95_initial_special", 2, 5, 5, 5, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<5> res; mul_160_F64_95_initial_special(&res, load<5>(a), load<5>(b)); store(out, res); }},
    {"mul_160_F64_95_special", 2, 5, 5, 5, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<5> res; mul_160_F64_95_special(&res, load<5>(a), load<5>(b)); store(out, res); }},
    {"mul_192_160_F64_95_initial_special16", 2, 6, 6, 5, true, true,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<6> res; mul_192_160_F64_95_initial_special16(&res, load<6>(a), load<5>(b)); store(out, res); }},
    {"mul_192_160_F64_95_special", 2, 6, 6, 5, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<6> res; mul_192_160_F64_95_special(&res, load<6>(a), load<5>(b)); store(out, res); }},
    {"mul_160_F96_127_initial_special", 3, 5, 5, 5, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<5> res; mul_160_F96_127_initial_special(&res, load<5>(a), load<5>(b)); store(out, res); }},
    {"mul_160_F96_127_special", 3, 5, 5, 5, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<5> res; mul_160_F96_127_special(&res, load<5>(a), load<5>(b)); store(out, res); }},
    {"mul_192_160_F96_127_initial_special16", 3, 6, 6, 5, true, true,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<6> res; mul_192_160_F96_127_initial_special16(&res, load<6>(a), load<5>(b)); store(out, res); }},
    {"mul_192_160_F96_127_special", 3, 6, 6, 5, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<6> res; mul_192_160_F96_127_special(&res, load<6>(a), load<5>(b)); store(out, res); }},
    {"mul_192_F96_127_initial_special", 3, 6, 6, 6, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<6> res; mul_192_F96_127_initial_special(&res, load<6>(a), load<6>(b)); store(out, res); }},
    {"mul_192_F96_127_special", 3, 6, 6, 6, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<6> res; mul_192_F96_127_special(&res, load<6>(a), load<6>(b)); store(out, res); }},
    {"mul_192_F128_159_initial_special", 4, 6, 6, 6, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<6> res; mul_192_F128_159_initial_special(&res, load<6>(a), load<6>(b)); store(out, res); }},
    {"mul_192_F128_159_special", 4, 6, 6, 6, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<6> res; mul_192_F128_159_special(&res, load<6>(a), load<6>(b)); store(out, res); }},
    {"mul_224_192_F128_159_initial_special16", 4, 7, 7, 6, true, true,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<7> res; mul_224_192_F128_159_initial_special16(&res, load<7>(a), load<6>(b)); store(out, res); }},
    {"mul_224_192_F128_159_special", 4, 7, 7, 6, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<7> res; mul_224_192_F128_159_special(&res, load<7>(a), load<6>(b)); store(out, res); }},
    {"mul_224_F128_159_initial_special", 4, 7, 7, 7, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<7> res; mul_224_F128_159_initial_special(&res, load<7>(a), load<7>(b)); store(out, res); }},
    {"mul_224_F128_159_special", 4, 7, 7, 7, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<7> res; mul_224_F128_159_special(&res, load<7>(a), load<7>(b)); store(out, res); }},
    {"mul_224_F160_191_initial_special", 5, 7, 7, 7, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<7> res; mul_224_F160_191_initial_special(&res, load<7>(a), load<7>(b)); store(out, res); }},
    {"mul_224_F160_191_special", 5, 7, 7, 7, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<7> res; mul_224_F160_191_special(&res, load<7>(a), load<7>(b)); store(out, res); }},
    {"mul_256_224_F160_191_initial_special16", 5, 8, 8, 7, true, true,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<8> res; mul_256_224_F160_191_initial_special16(&res, load<8>(a), load<7>(b)); store(out, res); }},
    {"mul_256_224_F160_191_special", 5, 8, 8, 7, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<8> res; mul_256_224_F160_191_special(&res, load<8>(a), load<7>(b)); store(out, res); }},
    {"mul_256_F160_191_initial_special", 5, 8, 8, 8, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<8> res; mul_256_F160_191_initial_special(&res, load<8>(a), load<8>(b)); store(out, res); }},
    {"mul_256_F160_191_special", 5, 8, 8, 8, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<8> res; mul_256_F160_191_special(&res, load<8>(a), load<8>(b)); store(out, res); }},
    {"mul_256_F192_223_initial_special", 6, 8, 8, 8, true, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<8> res; mul_256_F192_223_initial_special(&res, load<8>(a), load<8>(b)); store(out, res); }},
    {"mul_256_F192_223_special", 6, 8, 8, 8, false, false,
     [](const unsigned* a, const unsigned* b, unsigned* out) { uint_words<8> res; mul_256_F192_223_special(&res, load<8>(a), load<8>(b)); store(out, res); }},
};

// Rounds for each table row, not for a whole test. In the test with k, odd and even rounds use
// different widths, so each width gets 1500 of them.
constexpr int kRounds = 3000;

TEST(ArithShapes, MmShortcutsAreTheRemainderStepWithQ) {
  const unsigned long long seed = 0x4D4D5045ull;
  for (const auto& m : kMm) {
    SCOPED_TRACE(m.name);
    // Seeding again for each row makes its operands independent of the rows before it, so a
    // failure in one row can be repeated without running the others.
    std::mt19937_64 gen(seed);
    for (int round = 0; round < kRounds; round++) {
      // k as the kernels have it (up to 65 bits), sometimes as wide as its operand allows
      const int kbits = m.two_operands ? 96 - (int)((m.p + 1) % 32) : 32 * m.k_words;
      // Without a dividend, x is a single zero word, so zx becomes 0 and the formula below needs
      // no special case. It also keeps the pointer handed to the shortcut valid.
      std::vector<unsigned> x = m.x_words ? edge_words(gen, m.x_words, 32 * m.x_words) : std::vector<unsigned>{0};
      std::vector<unsigned> a = edge_words(gen, m.a_words, 32 * m.a_words);
      // Odd rounds use 65 bits, even rounds the full kbits. With two operands the shifted k must
      // still fit in three words: for p = 107 the shift is 12, so kbits is 84 and 84 + 12 = 96.
      // Any wider and ks would lose its top bits, while q would still be built from the whole k.
      std::vector<unsigned> k = edge_words(gen, m.two_operands ? 3 : m.k_words, round % 2 ? 65 : kbits);
      mpz zx, za, zk, q, t, want, got;
      words_to_mpz(zx, x.data(), (int)x.size());
      words_to_mpz(za, a.data(), m.a_words);
      words_to_mpz(zk, k.data(), (int)k.size());
      // For p = 127 the shift is 0 and ks repeats k. In the rows with a single k operand ks is
      // computed as well, but their lambdas ignore it.
      mpz_mul_2exp(t, zk, (m.p + 1) % 32);
      std::vector<unsigned> ks = mpz_to_words(t, 3);
      // q = 2k(2^p - 1) + 1
      mpz_ui_pow_ui(q, 2, m.p);
      // The order matters: 1 is subtracted from the power before multiplying by k and doubling,
      // and the final 1 is added last. For k = 1 and p = 31 this gives 2 * (2^31 - 1) + 1 = 2^32 -
      // 1.
      mpz_sub_ui(q, q, 1);
      mpz_mul(q, q, zk);
      mpz_mul_2exp(q, q, 1);
      mpz_add_ui(q, q, 1);
      mpz_mul(t, za, q);
      // Here the quotient a counts in units of 2^16, so the factor belongs to the product alone
      // and has to go in before the subtraction.
      if (m.scaled16) mpz_mul_2exp(t, t, 16);
      mpz_sub(t, zx, t);
      // t is usually negative, and the words of the shortcut wrap around in that case, so both
      // sides are compared modulo 2^(32 * out_words). With x = 0, a = 1, k = 1, p = 31 and three
      // words, t is -(2^32 - 1) and the expected words are 1, 0xFFFFFFFF, 0xFFFFFFFF, lowest
      // first.
      mod_words(want, t, m.out_words);
      // A word the shortcut failed to store keeps this pattern, where a zero fill could match a
      // result word that happens to be zero.
      std::vector<unsigned> out(m.out_words, 0xDEADBEEFu);
      m.fn(x.data(), a.data(), k.data(), ks.data(), out.data());
      words_to_mpz(got, out.data(), m.out_words);
      if (mpz_cmp(got, want) != 0) {
        // ADD_FAILURE records the error and goes on, unlike an ASSERT, which would leave the test
        // and skip the remaining rows. The seed and round are printed so the operands can be
        // produced again.
        ADD_FAILURE() << m.name << " seed " << seed << " round " << round << "\n  x = " << hex_mpz(zx)
                      << "\n  a = " << hex_mpz(za) << "\n  k = " << hex_mpz(zk) << "\n  got  "
                      << hex_words(out.data(), m.out_words) << "\n  want " << hex_mpz(want);
        // Ends this row after its first mismatch, so a broken shortcut reports once and not up to
        // 3000 times.
        break;
      }
    }
  }
}

TEST(ArithShapes, FermatShortcutsAreTheProductWithQ) {
  const unsigned long long seed = 0x46455200ull;
  for (const auto& m : kFermat) {
    SCOPED_TRACE(m.name);
    std::mt19937_64 gen(seed);
    for (int round = 0; round < kRounds; round++) {
      std::vector<unsigned> a = edge_words(gen, m.a_words, 32 * m.a_words);
      // b fills all its words here. Even where the product no longer fits in the result, the
      // expected value is cut to the same words, so overflow at the top is part of what is tested.
      std::vector<unsigned> b = edge_words(gen, m.b_words, 32 * m.b_words);
      mpz za, zb, q, t, want, got;
      words_to_mpz(za, a.data(), m.a_words);
      words_to_mpz(zb, b.data(), m.b_words);
      // For j = 1 and b = 3 this gives 3 * 2^32, and the 1 added next makes q. For j = 0 nothing
      // is shifted and q is simply b + 1.
      mpz_mul_2exp(q, zb, 32 * m.j);
      mpz_add_ui(q, q, 1);
      mpz_mul(t, za, q);
      if (m.scaled16) mpz_mul_2exp(t, t, 16);
      // With a = 2, b = 3, j = 1 and three words, the product is 6 * 2^32 + 2, or the words 2, 6,
      // 0. Negated and reduced, they become 0xFFFFFFFE, 0xFFFFFFF9, 0xFFFFFFFF. Scaling and
      // negating could be swapped, but both have to come before the reduction.
      if (m.initial) mpz_neg(t, t);
      mod_words(want, t, m.out_words);
      std::vector<unsigned> out(m.out_words, 0xDEADBEEFu);
      m.fn(a.data(), b.data(), out.data());
      words_to_mpz(got, out.data(), m.out_words);
      if (mpz_cmp(got, want) != 0) {
        ADD_FAILURE() << m.name << " seed " << seed << " round " << round << "\n  a = " << hex_mpz(za)
                      << "\n  b = " << hex_mpz(zb) << "\n  got  " << hex_words(out.data(), m.out_words)
                      << "\n  want " << hex_mpz(want);
        // As in the test above, one mismatch ends the row and the next shortcut still runs.
        break;
      }
    }
  }
}

// Used as the kernels would: with a = floor(x / q) the MM remainder step leaves x mod q.
TEST(ArithShapes, MmRemainderStepWithTheExactQuotientLeavesTheResidue) {
  // One generator serves all rounds, so later operands depend on earlier ones; the failure message
  // therefore prints k and x themselves.
  std::mt19937_64 gen(127);
  for (int round = 0; round < 2000; round++) {
    std::vector<unsigned> k = random_words(gen, 3, 60);  // q below 2^188, as in the largest MM127 kernel
    // Makes k odd and also rules out k = 0, for which q would be 1 and each remainder 0.
    k[0] |= 1u;
    mpz zk, q, zx, za, want, got;
    words_to_mpz(zk, k.data(), 3);
    mpz_ui_pow_ui(q, 2, 127);
    mpz_sub_ui(q, q, 1);
    mpz_mul(q, q, zk);
    mpz_mul_2exp(q, q, 1);
    mpz_add_ui(q, q, 1);
    // x has at most twice as many bits as q, so at most 376, which fits in 12 words. The quotient
    // then has at most one bit more than q: 189 bits, within the six words of a.
    std::vector<unsigned> x = random_words(gen, 12, 2 * (int)mpz_sizeinbase(q, 2));
    words_to_mpz(zx, x.data(), 12);
    // One division gives both the exact quotient for the shortcut and the remainder to expect, so
    // the two cannot disagree.
    mpz_fdiv_qr(za, want, zx, q);
    std::vector<unsigned> a = mpz_to_words(za, 6);
    int192 r;
    // k stands for both operands, because (127 + 1) mod 32 is 0 and the shifted k is k itself. The
    // step works modulo 2^192, but the true remainder is below q and so below 2^188; the six words
    // therefore hold it exactly, with no wrap to undo. An estimate of a that was one too small
    // would leave q more than the residue.
    mulsub_192_M127_special(&r, load<12>(x.data()), load<6>(a.data()), load<3>(k.data()), load<3>(k.data()));
    words_to_mpz(got, r.d, 6);
    // With a single shortcut under test there are no further rows to reach, so the first mismatch
    // may end the test.
    ASSERT_EQ(mpz_cmp(got, want), 0) << "k = " << hex_mpz(zk) << " x = " << hex_mpz(zx);
  }
}

}  // namespace
