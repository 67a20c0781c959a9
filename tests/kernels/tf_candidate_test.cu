// The candidate factor each kernel forms from its multiplier k, against GMP: 2k(2^p - 1) + 1
// for every MM_p width, k*2^n + 1 for every Fermat kernel's range of n at both ends and
// inside, with k of up to 96 bits rich in carry-breaking words; modulo the kernel's width.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arith_util.h"
#include "device_cases.cuh"
#include "kernels/tf_candidate.cuh"

using namespace arith_test;

namespace {

// A case is k (3 words) and n; its result q (W words).
template <int W, unsigned MM_P, unsigned N_MIN>
__device__ void candidate_case(const unsigned* in, unsigned* out) {
  store(out, tf_candidate<W, MM_P, N_MIN>(load<3>(in), in[3]));
}

struct shape_t {
  int words;
  unsigned p;      // p of MM_p, 0 for the Fermat form
  unsigned n_min;  // the Fermat kernels' n = n_min .. n_min + 31
  case_runner run;
};

#define VORN_MM(w, p) \
  shape_t { w, p, p, run_cases<candidate_case<w, p, p>> }
#define VORN_F(w, n) \
  shape_t { w, 0, n, run_cases<candidate_case<w, 0, n>> }
const shape_t kShapes[] = {
    VORN_MM(3, 31), VORN_MM(4, 61), VORN_MM(4, 89), VORN_MM(5, 89), VORN_MM(5, 107), VORN_MM(6, 107), VORN_MM(6, 127),
    VORN_F(3, 0),   VORN_F(3, 32),  VORN_F(4, 32),  VORN_F(4, 64),  VORN_F(5, 64),   VORN_F(5, 96),   VORN_F(6, 96),
    VORN_F(6, 128), VORN_F(7, 128), VORN_F(7, 160), VORN_F(8, 160), VORN_F(8, 192),
};
#undef VORN_F
#undef VORN_MM

TEST(TfCandidate, MatchesGmpForEveryKernelShape) {
  std::mt19937_64 gen(0xCA7D);
  for (const shape_t& s : kShapes) {
    const int W = s.words;
    std::vector<unsigned> in;
    std::vector<unsigned> ns;
    for (int i = 0; i < 400; i++) {
      const std::vector<unsigned> k = edge_words(gen, 3, 96);
      in.insert(in.end(), k.begin(), k.end());
      // the Fermat n: both ends of the range, then anywhere in it
      unsigned n = s.p;
      if (s.p == 0) n = s.n_min + (i < 2 ? 31u * i : (unsigned)(gen() % 32));
      in.push_back(n);
    }
    const std::vector<unsigned> out = s.run(in, 4, W);
    mpz k, q, got;
    int bad = 0;
    for (size_t c = 0; c < in.size() / 4 && bad < 3; c++) {
      words_to_mpz(k, &in[4 * c], 3);
      const unsigned n = in[4 * c + 3];
      if (s.p != 0) {
        mpz_ui_pow_ui(q, 2, s.p);
        mpz_sub_ui(q, q, 1);
        mpz_mul(q, q, k);
        mpz_mul_2exp(q, q, 1);
      } else {
        mpz_mul_2exp(q, k, n);
      }
      mpz_add_ui(q, q, 1);
      mod_words(q, q, W);
      words_to_mpz(got, &out[W * c], W);
      if (mpz_cmp(got, q) != 0) {
        bad++;
        ADD_FAILURE() << "W=" << W << (s.p ? " MM" + std::to_string(s.p) : " n=" + std::to_string(n))
                      << " k = " << hex_words(&in[4 * c], 3) << "\n  q " << hex_mpz(got) << ", want " << hex_mpz(q);
      }
    }
  }
}

}  // namespace
