// pow2_pow2_mod for every (width, bit limit) the kernels use, against GMP's mpz_powm on
// q at the top and bottom of each range, on both candidate shapes, on adversarial q, and
// on published factors, where the residue is known in advance.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "arith_util.h"
#include "common/candidate.h"
#include "common/seed.h"
#include "device_cases.cuh"
#include "kernels/powmod.cuh"

using namespace arith_test;

namespace {

// The exponentiation's code depends on the width (and J) alone, BITS being the bound on q
// that a kernel promises; so one instance per width serves every kernel of that width,
// which keeps this file's build time (and the sanitizer build's) in bounds, and the table
// below gives each kernel its own range of q.
// A case is q (W words) and e; its result r (W words).
template <int W>
__device__ void powmod_case(const unsigned* in, unsigned* r) {
  store(r, pow2_pow2_mod<W>(load<W>(in), in[W]));
}

template <int W, int J>
__device__ void fermat_case(const unsigned* in, unsigned* r) {
  store(r, pow2_pow2_mod_fermat<W, J>(load<W>(in), in[W]));
}

struct powmod_kernel_t {
  int words;
  int bits;
  case_runner run;
  int j = -1;  // for the Fermat entry: q = b*2^(32j) + 1
};

#define VORN_PM(w, b) \
  powmod_kernel_t { w, b, run_cases<powmod_case<w>> }
const powmod_kernel_t kKernels[] = {
    VORN_PM(3, 89),  VORN_PM(3, 96),  VORN_PM(4, 108), VORN_PM(4, 120), VORN_PM(4, 125), VORN_PM(4, 128),
    VORN_PM(5, 140), VORN_PM(5, 152), VORN_PM(5, 153), VORN_PM(5, 160), VORN_PM(6, 172), VORN_PM(6, 183),
    VORN_PM(6, 185), VORN_PM(6, 188), VORN_PM(6, 192), VORN_PM(7, 204), VORN_PM(7, 215), VORN_PM(7, 217),
    VORN_PM(7, 220), VORN_PM(7, 224), VORN_PM(8, 236), VORN_PM(8, 247), VORN_PM(8, 249), VORN_PM(8, 252),
};
// the Fermat entry as each family of the Fermat kernels uses it (n from 32j to 32j+31)
#define VORN_PF(w, b, j) \
  powmod_kernel_t { w, b, run_cases<fermat_case<w, j>>, j }
const powmod_kernel_t kFermatKernels[] = {
    VORN_PF(3, 89, 0),  VORN_PF(3, 96, 0),  VORN_PF(3, 89, 1),  VORN_PF(3, 96, 1),  VORN_PF(4, 108, 1),
    VORN_PF(4, 120, 1), VORN_PF(4, 128, 1), VORN_PF(4, 108, 2), VORN_PF(4, 120, 2), VORN_PF(4, 128, 2),
    VORN_PF(5, 140, 2), VORN_PF(5, 152, 2), VORN_PF(5, 160, 2), VORN_PF(5, 140, 3), VORN_PF(5, 152, 3),
    VORN_PF(5, 160, 3), VORN_PF(6, 172, 3), VORN_PF(6, 183, 3), VORN_PF(6, 172, 4), VORN_PF(6, 183, 4),
    VORN_PF(6, 185, 4), VORN_PF(6, 188, 4), VORN_PF(6, 192, 4), VORN_PF(7, 204, 4), VORN_PF(7, 215, 4),
    VORN_PF(7, 204, 5), VORN_PF(7, 215, 5), VORN_PF(7, 217, 5), VORN_PF(7, 220, 5), VORN_PF(7, 224, 5),
    VORN_PF(8, 236, 5), VORN_PF(8, 247, 5), VORN_PF(8, 236, 6), VORN_PF(8, 247, 6), VORN_PF(8, 249, 6),
    VORN_PF(8, 252, 6),
};
#undef VORN_PF
#undef VORN_PM

struct powmod_case_t {
  std::vector<unsigned> q;
  unsigned e;
  std::string what;
};

// Runs the cases on the device and checks them against GMP; stops at the first mismatch,
// with one failure message.
void check_cases(const powmod_kernel_t& k, const std::vector<powmod_case_t>& cases, unsigned long long seed) {
  std::vector<unsigned> in;
  for (const powmod_case_t& c : cases) {
    in.insert(in.end(), c.q.begin(), c.q.end());
    in.push_back(c.e);
  }
  const std::vector<unsigned> r = k.run(in, k.words + 1, k.words);
  for (size_t i = 0; i < cases.size(); i++) {
    const powmod_case_t& c = cases[i];
    mpz q, want, got, ex, two;
    words_to_mpz(q, c.q.data(), k.words);
    words_to_mpz(got, r.data() + i * k.words, k.words);
    mpz_set_ui(two, 2);
    mpz_ui_pow_ui(ex, 2, c.e);
    mpz_powm(want, two, ex, q);
    if (mpz_cmp(want, got) == 0) continue;
    ADD_FAILURE() << "pow2_pow2_mod<" << k.words << "," << k.bits << "> " << c.what << " seed " << seed
                  << "\n  q = " << hex_mpz(q) << "\n  e = " << c.e << "\n  got  " << hex_mpz(got) << "\n  want "
                  << hex_mpz(want);
    return;
  }
}

std::vector<unsigned> from_mpz(mpz_srcptr z, int words) { return mpz_to_words(z, words); }

// odd q of exactly `len` bits, random below the top bit
std::vector<unsigned> random_q(std::mt19937_64& gen, int words, int len) {
  std::vector<unsigned> q = edge_words(gen, words, len);
  q[(len - 1) / 32] |= 1u << ((len - 1) % 32);
  q[0] |= 1u;
  return q;
}

// m*k + 1 of a bit length in [lo, hi] for m = 2(2^p-1) or 2^n, or empty when none fits
std::vector<unsigned> shaped_q(std::mt19937_64& gen, int words, mpz_srcptr m, int lo, int hi) {
  const int mbits = (int)mpz_sizeinbase(m, 2);
  if (hi < mbits + 1 || lo > hi) return {};
  if (lo < mbits + 1) lo = mbits + 1;
  const int len = lo + (int)(gen() % (hi - lo + 1));
  mpz k, q, t;
  // k in [2^(len-1)/m, 2^len/m): a random value of len - mbits + 1 bits, reduced into range
  for (int tries = 0; tries < 100; tries++) {
    std::vector<unsigned> kw = random_words(gen, words, len - mbits + 1);
    words_to_mpz(k, kw.data(), words);
    mpz_mul(q, k, m);
    mpz_add_ui(q, q, 1);
    if ((int)mpz_sizeinbase(q, 2) == len && mpz_sgn(k.z) > 0) return from_mpz(q, words);
  }
  return {};
}

std::vector<powmod_case_t> make_cases(const powmod_kernel_t& k, std::mt19937_64& gen) {
  const int W = k.words, B = k.bits;
  std::vector<powmod_case_t> cases;
  auto rand_e = [&] { return 26u + (unsigned)(gen() % 196); };  // 26 .. 221
  auto add = [&](std::vector<unsigned> q, unsigned e, std::string what) {
    if (!q.empty()) cases.push_back({std::move(q), e, std::move(what)});
  };
  // random q at the top of the range, at the low end of the kernel's stages, and just
  // above / below the boundary to one word less
  const int lengths[] = {B,
                         B,
                         B - 1,
                         B - 2,
                         B - 12,
                         B - 12 + (int)(gen() % 12),
                         32 * (W - 1) + 1,
                         32 * (W - 1) + 2,
                         32 * (W - 1),
                         32 * (W - 1) - 1};
  for (int len : lengths)
    for (int i = 0; i < 6; i++) add(random_q(gen, W, len), rand_e(), "random q of " + std::to_string(len) + " bits");
  // candidate shapes near the top of the range
  for (unsigned p : {31u, 61u, 89u, 107u, 127u}) {
    mpz m;
    candidate_step(m, 0, p);
    for (int i = 0; i < 3; i++) {
      add(shaped_q(gen, W, m, B - 12, B), p, "MM" + std::to_string(p) + " candidate");
      add(shaped_q(gen, W, m, B - 12, B), rand_e(), "MM" + std::to_string(p) + " candidate");
    }
  }
  for (int i = 0; i < 8; i++) {
    const unsigned n = 28u + (unsigned)(gen() % (B - 29));
    mpz m;
    mpz_ui_pow_ui(m, 2, n);
    add(shaped_q(gen, W, m, B - 12, B), n - 2, "k*2^" + std::to_string(n) + "+1 candidate");
  }
  // adversarial q
  auto pow2_plus1 = [&](int t) {
    mpz q;
    mpz_ui_pow_ui(q, 2, t);
    mpz_add_ui(q, q, 1);
    return from_mpz(q, W);
  };
  std::vector<std::vector<unsigned>> adv;
  {
    mpz q;
    mpz_ui_pow_ui(q, 2, B);
    mpz_sub_ui(q, q, 1);
    adv.push_back(from_mpz(q, W));  // all ones
    mpz_sub_ui(q, q, 2);
    adv.push_back(from_mpz(q, W));  // 2^B - 3
  }
  for (int t : {B - 1, B - 2, 32 * (W - 1), 32 * (W - 1) + 1, 32 * (W - 1) - 1}) adv.push_back(pow2_plus1(t));
  {
    std::vector<unsigned> q(W, 0xFFFFFFFFu);  // 0xFFFFFFFF words under a top word with one bit
    q[W - 1] = 1u << ((B - 1) % 32);
    if (B % 32 == 0) q[W - 1] = 0x80000000u;
    adv.push_back(q);
    std::vector<unsigned> r(W, 0);  // top word of only its top bit, low word 1
    r[(B - 1) / 32] = 1u << ((B - 1) % 32);
    r[0] |= 1u;
    adv.push_back(r);
    std::vector<unsigned> s(W, 0xFFFFFFFFu);  // all ones but one zero word
    s[W - 1] = (B % 32) ? (1u << (B % 32)) - 1u : 0xFFFFFFFFu;
    s[1] = 0;
    adv.push_back(s);
  }
  for (unsigned small : {3u, 5u, 7u, 0xFFFFFFFFu, 0x80000001u}) {
    std::vector<unsigned> q(W, 0);
    q[0] = small;
    adv.push_back(q);
  }
  for (const auto& q : adv)
    for (unsigned e : {1u, 2u, 7u, 26u, rand_e(), 221u}) add(q, e, "adversarial q");
  // small exponents, answered from the starting power or after a few squarings
  for (unsigned e = 1; e <= 9; e++) add(random_q(gen, W, B), e, "small e");
  return cases;
}

TEST(ArithPowmod, MatchesGmpOnEveryWidth) {
  for (const auto& k : kKernels) {
    const unsigned long long seed = test_seed(0x5EED0000ull + 1000ull * k.bits + k.words);
    std::mt19937_64 gen(seed);
    SCOPED_TRACE("W=" + std::to_string(k.words) + " BITS=" + std::to_string(k.bits));
    check_cases(k, make_cases(k, gen), seed);
  }
}

// Fermat candidates k*2^n+1 of the kernel's family (n = 32j .. 32j+31) from the bottom of
// the family's smallest width to the top of its range, and the shapes that stress the
// shortened product: b = q >> 32j all ones, or a single bit; q just above 2^(32(W-1)).
std::vector<powmod_case_t> make_fermat_cases(const powmod_kernel_t& k, std::mt19937_64& gen) {
  const int W = k.words, B = k.bits;
  std::vector<powmod_case_t> cases;
  const int nlo = k.j == 0 ? 28 : 32 * k.j, nhi = k.j == 0 ? 31 : 32 * k.j + 31;
  for (int i = 0; i < 40; i++) {
    const unsigned n = (unsigned)(nlo + (int)(gen() % (nhi - nlo + 1)));
    mpz m;
    mpz_ui_pow_ui(m, 2, n);
    const int lo = i % 4 == 0 ? 32 * (W - 1) - 2 : B - 12;
    std::vector<unsigned> q = shaped_q(gen, W, m, lo, B);
    if (!q.empty())
      cases.push_back({q, i % 2 ? n - 2 : 26u + (unsigned)(gen() % 196), "k*2^" + std::to_string(n) + "+1"});
  }
  for (unsigned n : {(unsigned)nlo, (unsigned)nhi}) {
    mpz q;
    // k = 2^(B-n) - 1: b all ones up to the limit; k = 2^(B-1-n): b a single bit; k = 1
    for (int variant = 0; variant < 3; variant++) {
      if ((int)n + 1 > B - 1) continue;
      if (variant == 0)
        mpz_ui_pow_ui(q, 2, B - n), mpz_sub_ui(q, q, 1);
      else if (variant == 1)
        mpz_ui_pow_ui(q, 2, B - 1 - n);
      else
        mpz_set_ui(q, 1);
      mpz_mul_2exp(q, q, n);
      mpz_add_ui(q, q, 1);
      for (unsigned e : {1u, 5u, 26u, n - 2, 221u}) cases.push_back({mpz_to_words(q, W), e, "adversarial k*2^n+1"});
    }
  }
  return cases;
}

TEST(ArithPowmod, FermatEntryMatchesGmpForEveryFamily) {
  for (const auto& k : kFermatKernels) {
    const unsigned long long seed = test_seed(0xFE000000ull + 1000ull * k.bits + k.j);
    std::mt19937_64 gen(seed);
    SCOPED_TRACE("fermat W=" + std::to_string(k.words) + " BITS=" + std::to_string(k.bits) +
                 " J=" + std::to_string(k.j));
    check_cases(k, make_fermat_cases(k, gen), seed);
  }
}

// Published factors: the residue that marks a factor must come out of every kernel width
// that holds the factor.
struct known_factor_t {
  bool fermat;
  unsigned expo;  // p or n
  const char* q;
  int m;  // Fermat index of the factor, -1 for MM_p
};
const known_factor_t kKnown[] = {
    {false, 31, "295257526626031", -1},                    // k = 68745
    {false, 31, "87054709261955177", -1},                  // k = 20269004
    {false, 31, "242557615644693265201", -1},              // k = 56474845800
    {false, 31, "178021379228511215367151", -1},           // k = 41448832329225
    {true, 36, "1766730974551267606529", 28},              // F28
    {true, 54, "74201307460556292097", 52},                // F52
    {true, 67, "1328165573307087716353", 63},              // F63
    {true, 75, "188894659314785808547841", 73},            // F73
    {true, 79, "3590715923977960355577974656860161", 77},  // F77
    {true, 120, "9304595970494411110326649421962412033", 117},
    {true, 124, "111331351706159727817280425663664652445286401", 122},
    {true, 135, "46842071212744845599962218807393559947324348854918184961", 132},
    {true, 147, "3032901347000164747248857685080177164813336577", 144},
    {true, 167, "343390041044181900054983258125842173093877961821829176754177", 164},
    {true, 209, "2468256835981809063232453773836025757474103798450369795022913537", 207},
};

TEST(ArithPowmod, PublishedFactorsGiveTheirResidue) {
  for (const auto& f : kKnown) {
    mpz q, want, got;
    mpz_set_str(q, f.q, 10);
    const int len = (int)mpz_sizeinbase(q, 2);
    // e = p: r = 2 for MM_p; e = n-2: r = q-1 when q divides F_(n-2), r = 1 for a smaller F_m
    const unsigned e = f.fermat ? f.expo - 2 : f.expo;
    if (!f.fermat)
      mpz_set_ui(want, 2);
    else if ((unsigned)f.m == f.expo - 2)
      mpz_sub_ui(want, q, 1);
    else
      mpz_set_ui(want, 1);
    auto run_one = [&](const powmod_kernel_t& k) {
      std::vector<unsigned> in = mpz_to_words(q, k.words);
      in.push_back(e);
      const std::vector<unsigned> r = k.run(in, k.words + 1, k.words);
      words_to_mpz(got, r.data(), k.words);
      EXPECT_EQ(mpz_cmp(got, want), 0) << "q = " << f.q << " W=" << k.words << " BITS=" << k.bits << " got "
                                       << hex_mpz(got);
    };
    for (const auto& k : kKernels) {
      if (k.bits < len) continue;
      run_one(k);
    }
    for (const auto& k : kFermatKernels) {
      if (!f.fermat || k.bits < len || (k.j > 0 && f.expo < 32u * k.j)) continue;
      run_one(k);
    }
  }
}

}  // namespace
