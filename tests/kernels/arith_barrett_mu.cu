// The Barrett constant of the exponentiation, floor(2^(64W) / D) - 2^(32W), against GMP for
// every width from 1 to 8 words: on the divisors at the two ends of the normalised range,
// on those whose truncations to fewer words lie farthest from them (the iteration's worst
// error), on words of runs of zeros and ones, and on random words.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arith_util.h"
#include "device_cases.cuh"
#include "kernels/barrett_mu.cuh"

using namespace arith_test;

namespace {

template <int W>
__device__ void mu_case(const unsigned* in, unsigned* out) {
  store(out, barrett_mu<W>(load<W>(in)));
}

const case_runner kRunners[] = {run_cases<mu_case<1>>, run_cases<mu_case<2>>, run_cases<mu_case<3>>,
                                run_cases<mu_case<4>>, run_cases<mu_case<5>>, run_cases<mu_case<6>>,
                                run_cases<mu_case<7>>, run_cases<mu_case<8>>};

// Divisors of W words with the top bit set, other than a power of two.
std::vector<std::vector<unsigned>> divisors(int W, std::mt19937_64& gen) {
  std::vector<std::vector<unsigned>> ds;
  auto with_top_bit = [&](std::vector<unsigned> d) {
    d[W - 1] |= 0x80000000u;
    ds.push_back(std::move(d));
  };
  // the ends: 2^(32W-1) + 1 (the largest mu) and 2^(32W) - 1 (the smallest)
  std::vector<unsigned> low(W, 0), high(W, 0xFFFFFFFFu);
  low[0] = 1;
  with_top_bit(low);
  with_top_bit(high);
  // every top word of interest over low words all zero, all ones and ones below a zero word:
  // D_P + 1 is then farthest from or closest to the real top of D
  for (unsigned top : {0x80000000u, 0x80000001u, 0xBFFFFFFFu, 0xC0000000u, 0xFFFFFFFEu, 0xFFFFFFFFu})
    for (unsigned below : {0u, 0xFFFFFFFFu, 1u, 0xFFFFFFFEu}) {
      std::vector<unsigned> d(W, below);
      d[W - 1] = top;
      ds.push_back(d);
      if (W > 2) {
        d[W - 2] = ~below;
        ds.push_back(d);
      }
    }
  // for each number of top words, a random top and all ones / all zeros beneath it
  for (int p = 1; p < W; p++)
    for (int i = 0; i < 20; i++) {
      std::vector<unsigned> d = random_words(gen, W, 32 * W);
      for (int j = 0; j < W - p; j++) d[j] = (i % 2) ? 0xFFFFFFFFu : 0u;
      with_top_bit(d);
    }
  for (int i = 0; i < 20000; i++) with_top_bit(edge_words(gen, W, 32 * W));
  for (int i = 0; i < 20000; i++) with_top_bit(random_words(gen, W, 32 * W));
  // 2^(32W-1) itself is no divisor of the exponentiation (its mu would need another word)
  std::erase_if(ds, [&](const std::vector<unsigned>& d) {
    for (int j = 0; j < W - 1; j++)
      if (d[j] != 0) return false;
    return d[W - 1] == 0x80000000u;
  });
  return ds;
}

TEST(ArithBarrettMu, MatchesGmpOnEveryWidth) {
  for (int W = 1; W <= 8; W++) {
    std::mt19937_64 gen(0xB0u + W);
    const std::vector<std::vector<unsigned>> ds = divisors(W, gen);
    std::vector<unsigned> in;
    for (const auto& d : ds) in.insert(in.end(), d.begin(), d.end());
    const std::vector<unsigned> out = kRunners[W - 1](in, W, W);
    mpz d, want, got;
    int bad = 0;
    for (size_t i = 0; i < ds.size() && bad < 5; i++) {
      words_to_mpz(d, ds[i].data(), W);
      mpz_ui_pow_ui(want, 2, 64 * W);
      mpz_fdiv_q(want, want, d);
      mpz_clrbit(want, 32 * W);
      words_to_mpz(got, &out[i * W], W);
      if (mpz_cmp(got, want) != 0) {
        bad++;
        ADD_FAILURE() << "W=" << W << " D = " << hex_words(ds[i].data(), W) << "\n  mu " << hex_mpz(got) << ", want "
                      << hex_mpz(want);
      }
    }
  }
}

}  // namespace
