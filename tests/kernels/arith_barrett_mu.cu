// The Barrett constant of the exponentiation, floor(2^(64W) / D) - 2^(32W), against GMP for
// every width from 1 to 8 words (from 2 also with the last step's other form): on the
// divisors at the two ends of the normalised range, on those whose truncations to fewer words
// lie farthest from them (the iteration's worst error), on words of runs of zeros and ones,
// and on random words; and, for every width and Fermat shape whose zero words the reciprocal
// skips, on the shifted q = b*2^(32J) + 1 of every shift.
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

// the same with the last step's e formed by the negation, as some kernels build it
template <int W>
__device__ void negated_last_mu_case(const unsigned* in, unsigned* out) {
  store(out, barrett_mu<W, 0, true>(load<W>(in)));
}

const case_runner kNegatedLastRunners[] = {run_cases<negated_last_mu_case<2>>, run_cases<negated_last_mu_case<3>>,
                                           run_cases<negated_last_mu_case<4>>, run_cases<negated_last_mu_case<5>>,
                                           run_cases<negated_last_mu_case<6>>, run_cases<negated_last_mu_case<7>>,
                                           run_cases<negated_last_mu_case<8>>};

// mu of D = q << s for q whose low J words are 1, 0, ..., as the Fermat kernels form it
template <int W, int J>
__device__ void fermat_mu_case(const unsigned* in, unsigned* out) {
  store(out, barrett_mu<W, barrett_fermat_zeros<J>>(load<W>(in)));
}

struct fermat_runner {
  int w, j;
  case_runner run;
};

// every shape with zero words (J >= 2) at every width: the kernels' own, the narrower ones
// that a q with an empty top word is handed down to, and the rest
const fermat_runner kFermatRunners[] = {
    {3, 2, run_cases<fermat_mu_case<3, 2>>}, {4, 2, run_cases<fermat_mu_case<4, 2>>},
    {4, 3, run_cases<fermat_mu_case<4, 3>>}, {5, 2, run_cases<fermat_mu_case<5, 2>>},
    {5, 3, run_cases<fermat_mu_case<5, 3>>}, {5, 4, run_cases<fermat_mu_case<5, 4>>},
    {6, 2, run_cases<fermat_mu_case<6, 2>>}, {6, 3, run_cases<fermat_mu_case<6, 3>>},
    {6, 4, run_cases<fermat_mu_case<6, 4>>}, {6, 5, run_cases<fermat_mu_case<6, 5>>},
    {7, 2, run_cases<fermat_mu_case<7, 2>>}, {7, 3, run_cases<fermat_mu_case<7, 3>>},
    {7, 4, run_cases<fermat_mu_case<7, 4>>}, {7, 5, run_cases<fermat_mu_case<7, 5>>},
    {7, 6, run_cases<fermat_mu_case<7, 6>>}, {8, 2, run_cases<fermat_mu_case<8, 2>>},
    {8, 3, run_cases<fermat_mu_case<8, 3>>}, {8, 4, run_cases<fermat_mu_case<8, 4>>},
    {8, 5, run_cases<fermat_mu_case<8, 5>>}, {8, 6, run_cases<fermat_mu_case<8, 6>>},
    {8, 7, run_cases<fermat_mu_case<8, 7>>},
};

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

// D = (b << s) * 2^(32J) + 2^s for every shift s, b of W-J words with its top bit at the
// top of D after the shift: b at the bottom and the top of its range (D next to 2^(32W-1)
// and to 2^(32W)), in runs of zeros and ones, and random.
std::vector<std::vector<unsigned>> fermat_divisors(int W, int J, std::mt19937_64& gen) {
  const int n = W - J;
  std::vector<std::vector<unsigned>> ds;
  for (int s = 0; s < 32; s++) {
    std::vector<std::vector<unsigned>> bs = {std::vector<unsigned>(n, 0), std::vector<unsigned>(n, 0xFFFFFFFFu)};
    for (int i = 0; i < 30; i++) bs.push_back(edge_words(gen, n, 32 * n));
    for (int i = 0; i < 30; i++) bs.push_back(random_words(gen, n, 32 * n));
    for (auto& b : bs) {
      b[n - 1] |= 0x80000000u;
      b[0] &= ~0u << s;  // what the shift leaves zero
      std::vector<unsigned> d(W, 0);
      d[0] = 1u << s;
      for (int k = 0; k < n; k++) d[J + k] = b[k];
      ds.push_back(d);
    }
  }
  return ds;
}

// out[i] against GMP's floor(2^(64W) / ds[i]) - 2^(32W); a few failures in detail
void expect_mu(int W, const std::vector<std::vector<unsigned>>& ds, const std::vector<unsigned>& out,
               const std::string& what) {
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
      ADD_FAILURE() << what << " D = " << hex_words(ds[i].data(), W) << "\n  mu " << hex_mpz(got) << ", want "
                    << hex_mpz(want);
    }
  }
}

std::vector<unsigned> joined(const std::vector<std::vector<unsigned>>& ds) {
  std::vector<unsigned> in;
  for (const auto& d : ds) in.insert(in.end(), d.begin(), d.end());
  return in;
}

TEST(ArithBarrettMu, MatchesGmpOnEveryWidth) {
  for (int W = 1; W <= 8; W++) {
    std::mt19937_64 gen(0xB0u + W);
    const std::vector<std::vector<unsigned>> ds = divisors(W, gen);
    expect_mu(W, ds, kRunners[W - 1](joined(ds), W, W), "W=" + std::to_string(W));
    if (W >= 2) expect_mu(W, ds, kNegatedLastRunners[W - 2](joined(ds), W, W), "negated last W=" + std::to_string(W));
  }
}

TEST(ArithBarrettMu, MatchesGmpOnEveryFermatShape) {
  for (const fermat_runner& r : kFermatRunners) {
    std::mt19937_64 gen(0xF0u + 16u * r.w + r.j);
    const std::vector<std::vector<unsigned>> ds = fermat_divisors(r.w, r.j, gen);
    expect_mu(r.w, ds, r.run(joined(ds), r.w, r.w), "W=" + std::to_string(r.w) + " J=" + std::to_string(r.j));
  }
}

}  // namespace
