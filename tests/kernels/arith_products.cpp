// The product templates (wide_mul_lo, wide_square, wide_mul_hi) against GMP for every
// operand width from 1 to 8 words and the result widths the exponentiation and the
// division use: the full product, one word short, and the low W+1 words. Their chains
// are laid out by compile-time rules of word parity and truncation, so each shape is a
// program of its own; operands mix random words with the carry-breaking values.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "arith_util.h"
#include "kernels/arith_generic.cuh"

using namespace arith_test;

namespace {

constexpr int kCases = 300;

template <int R, int N, int M>
void check_mul_lo(std::mt19937_64& gen) {
  for (int c = 0; c < kCases; c++) {
    const auto a = edge_words(gen, N, 32 * N), b = edge_words(gen, M, 32 * M);
    unsigned got[R];
    store(got, wide_mul_lo<R>(load<N>(a.data()), load<M>(b.data())));
    mpz za, zb, p;
    words_to_mpz(za, a.data(), N);
    words_to_mpz(zb, b.data(), M);
    mpz_mul(p, za, zb);
    const auto want = mpz_to_words(p, R);
    ASSERT_EQ(hex_words(got, R), hex_words(want.data(), R))
        << "wide_mul_lo<" << R << "," << N << "," << M << "> of " << hex_words(a.data(), N) << " and "
        << hex_words(b.data(), M);
  }
}

template <int R, int N>
void check_square(std::mt19937_64& gen) {
  for (int c = 0; c < kCases; c++) {
    const auto a = edge_words(gen, N, 32 * N);
    unsigned got[R];
    store(got, wide_square<R>(load<N>(a.data())));
    mpz za, p;
    words_to_mpz(za, a.data(), N);
    mpz_mul(p, za, za);
    const auto want = mpz_to_words(p, R);
    ASSERT_EQ(hex_words(got, R), hex_words(want.data(), R)) << "wide_square<" << R << "," << N << "> of "
                                                            << hex_words(a.data(), N);
  }
}

// the upper half, or exactly one below it
template <int N>
void check_mul_hi(std::mt19937_64& gen) {
  for (int c = 0; c < kCases; c++) {
    const auto a = edge_words(gen, N, 32 * N), b = edge_words(gen, N, 32 * N);
    unsigned got[N];
    store(got, wide_mul_hi<N>(load<N>(a.data()), load<N>(b.data())));
    mpz za, zb, p, g, d;
    words_to_mpz(za, a.data(), N);
    words_to_mpz(zb, b.data(), N);
    mpz_mul(p, za, zb);
    mpz_fdiv_q_2exp(p, p, 32 * N);
    words_to_mpz(g, got, N);
    mpz_sub(d, p, g);
    ASSERT_TRUE(mpz_cmp_ui(d.z, 0) == 0 || mpz_cmp_ui(d.z, 1) == 0)
        << "wide_mul_hi<" << N << "> of " << hex_words(a.data(), N) << " and " << hex_words(b.data(), N) << ": "
        << hex_words(got, N) << ", want " << hex_mpz(p);
  }
}

template <int N, int M>
void check_widths(std::mt19937_64& gen) {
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
  const unsigned long long seed = 0x9120DDull;
  std::mt19937_64 gen(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  check_all(gen, std::make_integer_sequence<int, 64>{});
}

}  // namespace
