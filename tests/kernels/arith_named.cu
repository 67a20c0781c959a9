// Every named member of the generic device arithmetic against GMP, on the edges (zero,
// one, the largest operands each member admits) and on random operands rich in carry-
// breaking words. Members that may fall short are held to their documented bound.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arith_named.cuh"
#include "arith_util.h"
#include "common/seed.h"
#include "device_cases.cuh"

using namespace arith_test;

namespace {

enum class op { cmp_ge, sub, shl, mul, square, mul_hi, mulsub, mulsub_initial, div, mod };

struct member_t {
  const char* name;
  op kind;
  int out_words;
  int in_words[3];
  int in_bits[3];   // operand limit in bits, 0 for the whole width
  case_runner run;  // the member on the device: operands one after another in, the result out
};

// Adapters from the operand words to the members' typed signatures, run on the device.
template <int W, auto F>
__device__ void cmp_case(const unsigned* in, unsigned* out) {
  out[0] = F(load<W>(in), load<W>(in + W)) ? 1u : 0u;
}
template <int R, int A, auto F>
__device__ void m1_case(const unsigned* in, unsigned* out) {
  uint_words<R> res;
  F(&res, load<A>(in));
  store(out, res);
}
template <int R, int X, int A, int B, auto F>
__device__ void m3_case(const unsigned* in, unsigned* out) {
  uint_words<R> res;
  F(&res, load<X>(in), load<A>(in + X), load<B>(in + X + A));
  store(out, res);
}
// (x, f): the float is made from f as the members expect it
template <int R, int X, int FW, auto F>
__device__ void div_case(const unsigned* in, unsigned* out) {
  uint_words<R> res;
  const uint_words<FW> fv = load<FW>(in + X);
  F(&res, load<X>(in), fv, wide_recip_float<FW>(fv));
  store(out, res);
}
__device__ void shl_case(const unsigned* in, unsigned* out) {
  int96 a = load<3>(in);
  shl_96(&a);
  store(out, a);
}

// The members one to a line, as a table.
// clang-format off
#define VORN_CMP(name, w) member_t{#name, op::cmp_ge, 1, {w, w, 0}, {0, 0, 0}, run_cases<cmp_case<w, name>>}
#define VORN_M1(name, kind, r, a, abits) \
  member_t{#name, kind, r, {a, 0, 0}, {abits, 0, 0}, run_cases<m1_case<r, a, name>>}
#define VORN_M2(name, kind, r, a, b, abits) \
  member_t{#name, kind, r, {a, b, 0}, {abits, 0, 0}, run_cases<binary_case<r, a, b, name>>}
#define VORN_M3(name, kind, r, x, a, b) \
  member_t{#name, kind, r, {x, a, b}, {0, 0, 0}, run_cases<m3_case<r, x, a, b, name>>}
#define VORN_DIV(name, kind, r, x, f, xbits) \
  member_t{#name, kind, r, {x, f, 0}, {xbits, 0, 0}, run_cases<div_case<r, x, f, name>>}

const member_t kMembers[] = {
  VORN_CMP(cmp_ge_96, 3),
  VORN_CMP(cmp_ge_128, 4),
  VORN_CMP(cmp_ge_160, 5),
  VORN_CMP(cmp_ge_192, 6),
  VORN_CMP(cmp_ge_224, 7),
  VORN_CMP(cmp_ge_256, 8),
  VORN_M2(sub_96, op::sub, 3, 3, 3, 0),
  VORN_M2(sub_128, op::sub, 4, 4, 4, 0),
  VORN_M2(sub_160, op::sub, 5, 5, 5, 0),
  VORN_M2(sub_192, op::sub, 6, 6, 6, 0),
  VORN_M2(sub_224, op::sub, 7, 7, 7, 0),
  VORN_M2(sub_256, op::sub, 8, 8, 8, 0),
  member_t{"shl_96", op::shl, 3, {3, 0, 0}, {0, 0, 0}, run_cases<shl_case>},
  VORN_M2(mul_96, op::mul, 3, 3, 3, 0),
  VORN_M2(mul_128, op::mul, 4, 4, 4, 0),
  VORN_M2(mul_160, op::mul, 5, 5, 5, 0),
  VORN_M2(mul_192, op::mul, 6, 6, 6, 0),
  VORN_M2(mul_224, op::mul, 7, 7, 7, 0),
  VORN_M2(mul_256, op::mul, 8, 8, 8, 0),
  VORN_M2(mul_128_96, op::mul, 4, 4, 3, 0),
  VORN_M2(mul_160_128, op::mul, 5, 5, 4, 0),
  VORN_M2(mul_192_160, op::mul, 6, 6, 5, 0),
  VORN_M2(mul_224_192, op::mul, 7, 7, 6, 0),
  VORN_M2(mul_256_224, op::mul, 8, 8, 7, 0),
  VORN_M1(square_96_192, op::square, 6, 3, 0),
  VORN_M1(square_128_256, op::square, 8, 4, 0),
  VORN_M1(square_160_320, op::square, 10, 5, 0),
  VORN_M1(square_192_384, op::square, 12, 6, 0),
  VORN_M1(square_224_448, op::square, 14, 7, 0),
  VORN_M1(square_256_512, op::square, 16, 8, 0),
  VORN_M1(square_96_160, op::square, 6, 3, 80),
  VORN_M1(square_128_224, op::square, 7, 4, 112),
  VORN_M1(square_160_288, op::square, 9, 5, 144),
  VORN_M1(square_192_352, op::square, 11, 6, 176),
  VORN_M1(square_224_416, op::square, 13, 7, 208),
  VORN_M1(square_256_480, op::square, 15, 8, 240),
  VORN_M1(old_straightforward_square_192_384, op::square, 12, 6, 0),
  VORN_M1(old_straightforward_square_192_352, op::square, 11, 6, 176),
  VORN_M2(mul_96_192_no_low3, op::mul_hi, 3, 3, 3, 0),
  VORN_M2(mul_128_256_no_low4, op::mul_hi, 4, 4, 4, 0),
  VORN_M2(mul_160_320_no_low5, op::mul_hi, 5, 5, 5, 0),
  VORN_M2(mul_192_384_no_low6, op::mul_hi, 6, 6, 6, 0),
  VORN_M2(mul_224_448_no_low7, op::mul_hi, 7, 7, 7, 0),
  VORN_M2(mul_256_512_no_low8, op::mul_hi, 8, 8, 8, 0),
  VORN_M3(mulsub_96, op::mulsub, 3, 6, 3, 3),
  VORN_M3(mulsub_128, op::mulsub, 4, 8, 4, 4),
  VORN_M3(mulsub_128_224, op::mulsub, 4, 7, 4, 4),
  VORN_M3(mulsub_160, op::mulsub, 5, 10, 5, 5),
  VORN_M3(mulsub_160_288, op::mulsub, 5, 9, 5, 5),
  VORN_M3(mulsub_160_128, op::mulsub, 5, 9, 5, 4),
  VORN_M3(mulsub_192_160, op::mulsub, 6, 11, 6, 5),
  VORN_M2(mulsub_160_128_initial, op::mulsub_initial, 5, 5, 4, 0),
  VORN_DIV(div_160_96, op::div, 3, 6, 3, 160),
  VORN_DIV(div_192_96, op::div, 3, 6, 3, 0),
  VORN_DIV(div_224_96, op::div, 4, 7, 3, 0),
  VORN_DIV(div_224_128, op::div, 4, 7, 4, 0),
  VORN_DIV(div_256_128, op::div, 4, 8, 4, 0),
  VORN_DIV(div_288_128, op::div, 5, 9, 4, 0),
  VORN_DIV(div_288_160, op::div, 5, 9, 5, 0),
  VORN_DIV(div_320_160, op::div, 5, 10, 5, 0),
  VORN_DIV(div_352_160, op::div, 6, 11, 5, 0),
  VORN_DIV(div_352_192, op::div, 6, 11, 6, 0),
  VORN_DIV(div_384_192, op::div, 6, 12, 6, 0),
  VORN_DIV(div_416_192, op::div, 7, 13, 6, 0),
  VORN_DIV(div_416_224, op::div, 7, 13, 7, 0),
  VORN_DIV(div_448_224, op::div, 7, 14, 7, 0),
  VORN_DIV(div_480_224, op::div, 8, 15, 7, 0),
  VORN_DIV(div_480_256, op::div, 8, 15, 8, 0),
  VORN_DIV(div_512_256, op::div, 8, 16, 8, 0),
  VORN_DIV(mod_simple_96, op::mod, 3, 3, 3, 0),
  VORN_DIV(mod_simple_128_96, op::mod, 3, 4, 3, 0),
  VORN_DIV(mod_simple_128, op::mod, 4, 4, 4, 0),
  VORN_DIV(mod_simple_160_128, op::mod, 4, 5, 4, 0),
  VORN_DIV(mod_simple_160, op::mod, 5, 5, 5, 0),
  VORN_DIV(mod_simple_192_160, op::mod, 5, 6, 5, 0),
  VORN_DIV(mod_simple_192, op::mod, 6, 6, 6, 0),
  VORN_DIV(mod_simple_224_192, op::mod, 6, 7, 6, 0),
  VORN_DIV(mod_simple_224, op::mod, 7, 7, 7, 0),
  VORN_DIV(mod_simple_256_224, op::mod, 7, 8, 7, 0),
  VORN_DIV(mod_simple_256, op::mod, 8, 8, 8, 0),
};
// clang-format on

// The expected result; for mul_hi also the one value below it that the member may return.
void expected(const member_t& m, mpz_srcptr const* in, mpz_ptr want) {
  mpz t;
  switch (m.kind) {
    case op::cmp_ge: mpz_set_ui(want, mpz_cmp(in[0], in[1]) >= 0); return;
    case op::sub: mpz_sub(t, in[0], in[1]); break;
    case op::shl: mpz_mul_2exp(t, in[0], 1); break;
    case op::mul: mpz_mul(t, in[0], in[1]); break;
    case op::square: mpz_mul(t, in[0], in[0]); break;
    case op::mul_hi:
      mpz_mul(t, in[0], in[1]);
      mpz_fdiv_q_2exp(t, t, 32 * m.in_words[0]);
      break;
    case op::mulsub:
      mpz_mul(t, in[1], in[2]);
      mpz_sub(t, in[0], t);
      break;
    case op::mulsub_initial:
      mpz_mul(t, in[0], in[1]);
      mpz_neg(t, t);
      break;
    case op::div: mpz_fdiv_q(t, in[0], in[1]); break;
    case op::mod: mpz_fdiv_r(t, in[0], in[1]); break;
  }
  mod_words(want, t, m.out_words);
}

// Operand i of a member: 0 zero, 1 one, 2 the largest admitted, 3 generated.
std::vector<unsigned> operand(const member_t& m, int i, int pattern, std::mt19937_64& gen) {
  const int n = m.in_words[i], bits = m.in_bits[i] ? m.in_bits[i] : 32 * n;
  if (pattern == 3) return edge_words(gen, n, bits);
  std::vector<unsigned> w(n, pattern == 2 ? 0xFFFFFFFFu : 0u);
  if (pattern == 1) w[0] = 1;
  for (int j = 0; j < n; j++)
    if (32 * j >= bits)
      w[j] = 0;
    else if (bits - 32 * j < 32)
      w[j] &= (1u << (bits - 32 * j)) - 1u;
  return w;
}

// Divisors need a non-zero top word, dividends x < f * 2^(32 * quotient words): brings the
// operands into range, keeping the largest admitted dividend when x was the all-ones value.
void fit_division(const member_t& m, std::vector<std::vector<unsigned>>& in, mpz_ptr const* z, std::mt19937_64& gen) {
  std::vector<unsigned>& f = in[1];
  const int fw = m.in_words[1];
  if (f[fw - 1] == 0) f[fw - 1] = (gen() % 2) ? 1u : (unsigned)gen() | 1u;
  words_to_mpz(z[1], f.data(), fw);
  const int qw = m.kind == op::div ? m.out_words : m.in_words[0] - fw + 1;
  mpz lim;
  mpz_mul_2exp(lim, z[1], 32 * qw);
  words_to_mpz(z[0], in[0].data(), m.in_words[0]);
  if (mpz_cmp(z[0], lim) >= 0) {
    mpz_sub_ui(lim, lim, 1);
    if (mpz_sizeinbase(z[0], 2) >= (size_t)(32 * m.in_words[0]) - 1)
      mpz_set(z[0], lim);
    else
      mpz_fdiv_r(z[0], z[0], lim);
  }
  in[0] = mpz_to_words(z[0], m.in_words[0]);
}

TEST(ArithNamed, EveryMemberMatchesGmp) {
  const unsigned long long seed = test_seed(0xA417B0C5ull);
  for (const member_t& m : kMembers) {
    SCOPED_TRACE(m.name);
    std::mt19937_64 gen(seed);
    const int nin = m.in_words[2] ? 3 : m.in_words[1] ? 2 : 1;
    const int in_total = m.in_words[0] + m.in_words[1] + m.in_words[2];
    const int edge_rounds = nin == 1 ? 3 : nin == 2 ? 9 : 27;
    const int rounds = edge_rounds + 3000;
    // All rounds' operands first, one launch for the member, then the checks.
    std::vector<std::vector<std::vector<unsigned>>> ins(rounds);
    std::vector<unsigned> flat;
    for (int round = 0; round < rounds; round++) {
      std::vector<std::vector<unsigned>>& in = ins[round];
      in.resize(nin);
      int code = round;
      for (int i = 0; i < nin; i++, code /= 3) in[i] = operand(m, i, round < edge_rounds ? code % 3 : 3, gen);
      if (m.kind == op::div || m.kind == op::mod) {
        mpz z0, z1;
        mpz_ptr z[2] = {z0, z1};
        fit_division(m, in, z, gen);
      }
      for (const auto& w : in) flat.insert(flat.end(), w.begin(), w.end());
    }
    const std::vector<unsigned> outs = m.run(flat, in_total, m.out_words);
    for (int round = 0; round < rounds; round++) {
      const std::vector<std::vector<unsigned>>& in = ins[round];
      const unsigned* out = outs.data() + (size_t)round * m.out_words;
      mpz z0, z1, z2, want, got, below;
      mpz_ptr z[3] = {z0, z1, z2};
      for (int i = 0; i < nin; i++) words_to_mpz(z[i], in[i].data(), m.in_words[i]);
      words_to_mpz(got, out, m.out_words);
      mpz_srcptr zc[3] = {z0, z1, z2};
      expected(m, zc, want);
      bool ok = mpz_cmp(got, want) == 0;
      if (!ok && m.kind == op::mul_hi && mpz_sgn(want.z) > 0) {  // documented: exact or 1 below
        mpz_sub_ui(below, want, 1);
        ok = mpz_cmp(got, below) == 0;
      }
      if (!ok) {
        std::string ops;
        for (int i = 0; i < nin; i++)
          ops += "\n  in" + std::to_string(i) + " = " + hex_words(in[i].data(), m.in_words[i]);
        ADD_FAILURE() << m.name << " seed " << seed << " round " << round << ops << "\n  got  "
                      << hex_words(out, m.out_words) << "\n  want " << hex_mpz(want);
        break;
      }
    }
  }
}

// The bound of the no_low products is reached: over enough operands the short result does
// occur, so the callers' allowance for it is not dead weight.
TEST(ArithNamed, NoLowProductFallsShortByAtMostOne) {
  std::mt19937_64 gen(test_seed(7));
  constexpr int kRounds = 20000;
  std::vector<unsigned> flat;
  for (int round = 0; round < kRounds; round++)
    for (int i = 0; i < 2; i++) {
      const std::vector<unsigned> w = edge_words(gen, 5, 160);
      flat.insert(flat.end(), w.begin(), w.end());
    }
  const std::vector<unsigned> outs = run_cases<binary_case<5, 5, 5, mul_160_320_no_low5>>(flat, 10, 5);
  int short_by_one = 0;
  for (int round = 0; round < kRounds; round++) {
    mpz za, zb, p, got;
    words_to_mpz(za, flat.data() + 10 * round, 5);
    words_to_mpz(zb, flat.data() + 10 * round + 5, 5);
    mpz_mul(p, za, zb);
    mpz_fdiv_q_2exp(p, p, 160);
    words_to_mpz(got, outs.data() + 5 * round, 5);
    mpz_sub(p, p, got);
    ASSERT_TRUE(mpz_cmp_ui(p.z, 0) == 0 || mpz_cmp_ui(p.z, 1) == 0);
    short_by_one += mpz_cmp_ui(p.z, 1) == 0;
  }
  EXPECT_GT(short_by_one, 0);
}

}  // namespace
