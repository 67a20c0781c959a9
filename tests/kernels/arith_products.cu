// The product templates (wide_mul_lo, wide_square, wide_mul_hi, wide_mul_upper) against GMP
// for every operand width from 1 to 8 words and the result widths the exponentiation and the
// division use: the full product, one word short, and the low W+1 words; the upper words
// above the second operand's width, as the reciprocal's steps take them. Their chains
// are laid out by compile-time rules of word parity and truncation, so each shape is a
// program of its own; operands mix random words with the carry-breaking values.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/seed.h"
#include "device_cases.cuh"
#include "kernels/arith_generic.cuh"

using namespace arith_test;

namespace {

constexpr int kCases = 300;

template <int R, int N, int M>
__device__ void mul_lo_case(const unsigned* in, unsigned* out) {
  store(out, wide_mul_lo<R>(load<N>(in), load<M>(in + N)));
}
template <int R, int N>
__device__ void square_case(const unsigned* in, unsigned* out) {
  store(out, wide_square<R>(load<N>(in)));
}
template <int N>
__device__ void mul_hi_case(const unsigned* in, unsigned* out) {
  store(out, wide_mul_hi<N>(load<N>(in), load<N>(in + N)));
}

template <int L, int R, int N, int M>
__device__ void mul_upper_case(const unsigned* in, unsigned* out) {
  store(out, wide_mul_upper<L, R>(load<N>(in), load<M>(in + N)));
}

// kCases operands of `words` words each, back to back
std::vector<unsigned> operands(std::mt19937_64& gen, const std::vector<int>& widths) {
  std::vector<unsigned> in;
  for (int c = 0; c < kCases; c++)
    for (int w : widths) {
      const auto x = edge_words(gen, w, 32 * w);
      in.insert(in.end(), x.begin(), x.end());
    }
  return in;
}

// GMP's product of the case's two operands (the same one twice for a square)
void gmp_product(mpz_ptr p, const unsigned* in, int n, int m, bool square) {
  mpz a, b;
  words_to_mpz(a, in, n);
  words_to_mpz(b, square ? in : in + n, m);
  mpz_mul(p, a, b);
}

template <int R, int N, int M>
void check_mul_lo(std::mt19937_64& gen) {
  const auto in = operands(gen, {N, M});
  const auto out = run_cases<mul_lo_case<R, N, M>>(in, N + M, R);
  for (int c = 0; c < kCases; c++) {
    const unsigned* x = &in[(size_t)c * (N + M)];
    mpz p;
    gmp_product(p, x, N, M, false);
    const auto want = mpz_to_words(p, R);
    ASSERT_EQ(hex_words(&out[(size_t)c * R], R), hex_words(want.data(), R))
        << "wide_mul_lo<" << R << "," << N << "," << M << "> of " << hex_words(x, N) << " and " << hex_words(x + N, M);
  }
}

template <int R, int N>
void check_square(std::mt19937_64& gen) {
  const auto in = operands(gen, {N});
  const auto out = run_cases<square_case<R, N>>(in, N, R);
  for (int c = 0; c < kCases; c++) {
    const unsigned* x = &in[(size_t)c * N];
    mpz p;
    gmp_product(p, x, N, N, true);
    const auto want = mpz_to_words(p, R);
    ASSERT_EQ(hex_words(&out[(size_t)c * R], R), hex_words(want.data(), R))
        << "wide_square<" << R << "," << N << "> of " << hex_words(x, N);
  }
}

// the upper half, or exactly one below it
template <int N>
void check_mul_hi(std::mt19937_64& gen) {
  const auto in = operands(gen, {N, N});
  const auto out = run_cases<mul_hi_case<N>>(in, 2 * N, N);
  for (int c = 0; c < kCases; c++) {
    const unsigned* x = &in[(size_t)c * 2 * N];
    const unsigned* got = &out[(size_t)c * N];
    mpz p, g, d;
    gmp_product(p, x, N, N, false);
    mpz_fdiv_q_2exp(p, p, 32 * N);
    words_to_mpz(g, got, N);
    mpz_sub(d, p, g);
    ASSERT_TRUE(mpz_cmp_ui(d.z, 0) == 0 || mpz_cmp_ui(d.z, 1) == 0)
        << "wide_mul_hi<" << N << "> of " << hex_words(x, N) << " and " << hex_words(x + N, N) << ": "
        << hex_words(got, N) << ", want " << hex_mpz(p);
  }
}

// words L .. R-1 of the product (R = N + M), at most as many below as there are products in
// columns 0 .. L-1, never above
template <int L, int R, int N, int M>
void check_mul_upper(std::mt19937_64& gen) {
  int left_out = 0;
  for (int i = 0; i < M; i++)
    for (int j = 0; j < N; j++) left_out += i + j <= L - 1;
  const auto in = operands(gen, {N, M});
  const auto out = run_cases<mul_upper_case<L, R, N, M>>(in, N + M, R - L);
  for (int c = 0; c < kCases; c++) {
    const unsigned* x = &in[(size_t)c * (N + M)];
    const unsigned* got = &out[(size_t)c * (R - L)];
    mpz p, g, d;
    gmp_product(p, x, N, M, false);
    mpz_fdiv_q_2exp(p, p, 32 * L);
    words_to_mpz(g, got, R - L);
    mpz_sub(d, p, g);
    ASSERT_TRUE(mpz_sgn(d.z) >= 0 && mpz_cmp_ui(d.z, (unsigned long)left_out) <= 0)
        << "wide_mul_upper<" << L << "," << R << "> of " << hex_words(x, N) << " and " << hex_words(x + N, M) << ": "
        << hex_words(got, R - L) << ", want " << hex_mpz(p) << " or at most " << left_out << " below";
  }
}

template <int N, int M>
void check_widths(std::mt19937_64& gen) {
  check_mul_upper<M, N + M, N, M>(gen);
  check_mul_lo<N + M, N, M>(gen);
  if constexpr (N + M > 1) check_mul_lo<N + M - 1, N, M>(gen);
  if constexpr (N + 1 < N + M - 1) check_mul_lo<N + 1, N, M>(gen);
  if constexpr (N == M) {
    check_square<2 * N, N>(gen);
    if constexpr (N > 1) check_square<2 * N - 1, N>(gen);
    check_mul_hi<N>(gen);
  }
}

template <int... I>
void check_all(std::mt19937_64& gen, std::integer_sequence<int, I...>) {
  // every N, M in 1 .. 8
  (check_widths<I / 8 + 1, I % 8 + 1>(gen), ...);
}

TEST(ArithProducts, EveryShapeMatchesGmp) {
  const unsigned long long seed = test_seed(0x9120DDull);
  std::mt19937_64 gen(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  check_all(gen, std::make_integer_sequence<int, 64>{});
}

}  // namespace
