// The batch engines' two starts: a group whose shortest q needs few doublings from
// 2^(its bits - 1) up to the Montgomery form of the start is doubled, one that needs more
// is divided lane by lane. Groups right at the engine's limit and one past it, with the
// other lanes' q longer (up to the top of the limbs), and exponents from the start itself
// on; every residue checked by GMP, on each engine this CPU has and both models.
#include <gmp.h>
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/cpu_features.h"
#include "cpu/arith_avx2.h"
#include "cpu/arith_model.h"
#include "cpu/avx2_arith.h"
#include "cpu/ifma_arith.h"
#include "cpu/lane_model.h"

namespace {

using vorn_cpu::batch_entry;
using vorn_cpu::batch_shape;

struct engine_t {
  std::string name;
  void (*run)(batch_shape, const batch_entry*, unsigned);
  int bits, min_limbs;
  std::vector<unsigned> limits;  // the most doublings at min_limbs, min_limbs + 1, ...
};

template <class A, int... N>
std::vector<unsigned> limits_of(std::integer_sequence<int, N...>) {
  return {A::template start_doublings<A::min_limbs + N>...};
}

std::vector<engine_t> engines() {
  using avx2 = vorn_cpu::avx2_arith<vorn_cpu::avx2_model_ops>;
  using ifma = vorn_cpu::ifma_arith<vorn_cpu::ifma_model_ops>;
  const auto avx2_limits = limits_of<avx2>(std::make_integer_sequence<int, 4>{});
  const auto ifma_limits = limits_of<ifma>(std::make_integer_sequence<int, 2>{});
  std::vector<engine_t> out{{"avx2_model", vorn_cpu::avx2_model_run, avx2::bits, avx2::min_limbs, avx2_limits},
                            {"ifma_model", vorn_cpu::ifma_model_run, ifma::bits, ifma::min_limbs, ifma_limits}};
  if (vorn_cpu::avx2_supported()) out.push_back({"avx2", vorn_cpu::avx2_run, avx2::bits, avx2::min_limbs, avx2_limits});
  return out;
}

// An odd q of exactly len bits.
std::vector<unsigned> odd_q(std::mt19937_64& gen, int len, int words) {
  std::vector<unsigned> q(words, 0);
  for (int b = 0; b < len - 1; b++)
    if (gen() & 1) q[b / 32] |= 1u << (b % 32);
  q[(len - 1) / 32] |= 1u << ((len - 1) % 32);
  q[0] |= 1u;
  return q;
}

TEST(BatchStart, DoubledAtTheLimitAndDividedPastItAgreeWithGmp) {
  std::mt19937_64 gen(0x5747A27);
  mpz_t q, got, want, ex, two;
  mpz_inits(q, got, want, ex, two, nullptr);
  mpz_set_ui(two, 2);
  for (const engine_t& en : engines()) {
    for (size_t i = 0; i < en.limits.size(); i++) {
      const int n = en.min_limbs + (int)i, top = en.bits * n - 2;  // the longest q with n limbs
      for (unsigned past : {0u, 1u}) {
        // doublings = 2 + bits n - (shortest - 1): the limit, or one more
        const int shortest = en.bits * n + 3 - (int)(en.limits[i] + past);
        if (shortest < 2 || shortest > top) continue;
        const int words = (top + 31) / 32;
        SCOPED_TRACE(en.name + " limbs " + std::to_string(n) + (past ? " past the limit" : " at the limit"));
        std::vector<std::vector<unsigned>> qs, rs;
        std::vector<batch_entry> entries;
        constexpr unsigned exponents[] = {1, 2, 3, 26, 150};
        for (int k = 0; k < 45; k++) {
          // every group's first lane the shortest, so that each group takes the same start
          const int len = k % 8 == 0 ? shortest : shortest + (int)(gen() % (top - shortest + 1));
          qs.push_back(odd_q(gen, len, words));
          rs.emplace_back(words, 0);
        }
        for (size_t k = 0; k < qs.size(); k++)
          entries.push_back({qs[k].data(), rs[k].data(), exponents[k % std::size(exponents)]});
        en.run(batch_shape{words, 0}, entries.data(), (unsigned)entries.size());
        for (size_t k = 0; k < qs.size(); k++) {
          mpz_import(q, words, -1, 4, 0, 0, qs[k].data());
          mpz_import(got, words, -1, 4, 0, 0, rs[k].data());
          mpz_ui_pow_ui(ex, 2, entries[k].e);
          mpz_powm(want, two, ex, q);
          EXPECT_EQ(mpz_cmp(got, want), 0) << "q = 0x" << mpz_get_str(nullptr, 16, q) << ", e = " << entries[k].e;
        }
      }
    }
  }
  mpz_clears(q, got, want, ex, two, nullptr);
}

}  // namespace
