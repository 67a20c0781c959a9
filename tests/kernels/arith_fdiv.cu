// fdiv_rn against the host's IEEE 754 single-precision division (correctly rounded, with
// subnormals, on x86-64 SSE) bit for bit: random bit patterns over all classes of floats,
// subnormal quotients with exact ties, the edges of overflow and underflow, and the
// reciprocals of 32-bit words that the Barrett set-up takes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "device_cases.cuh"
#include "kernels/fdiv.cuh"

namespace {

using arith_test::run_cases;

unsigned bits(float f) {
  unsigned u;
  memcpy(&u, &f, 4);
  return u;
}
float from_bits(unsigned u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

// volatile operands keep the compiler from folding the reference division
float host_div(float a, float b) {
  volatile float va = a, vb = b;
  return va / vb;
}

// A case is the bits of a and b; its result the bits of fdiv_rn(a, b) on the device.
__device__ void fdiv_case(const unsigned* in, unsigned* out) {
  out[0] = fdiv_float_bits(fdiv_rn(fdiv_bits_float(in[0]), fdiv_bits_float(in[1])));
}

struct mismatch_t {
  size_t index;  // of the operand pair
  std::string what;
};

// The operand pairs (a, b, a, b, ... as bits) whose device quotient is not the correctly
// rounded one (any NaN for a NaN), at most the first 20.
std::vector<mismatch_t> mismatches(const std::vector<unsigned>& pairs) {
  const std::vector<unsigned> got = run_cases<fdiv_case>(pairs, 2, 1);
  std::vector<mismatch_t> out;
  for (size_t i = 0; i < got.size() && out.size() < 20; i++) {
    const float a = from_bits(pairs[2 * i]), b = from_bits(pairs[2 * i + 1]), want = host_div(a, b);
    if (std::isnan(want) ? std::isnan(from_bits(got[i])) : got[i] == bits(want)) continue;
    char buf[200];
    snprintf(buf, sizeof buf, "a=%a (0x%08x) b=%a (0x%08x): got %a (0x%08x) want %a (0x%08x)", a, bits(a), b, bits(b),
             from_bits(got[i]), got[i], want, bits(want));
    out.push_back({i, buf});
  }
  return out;
}

TEST(ArithFdiv, HostDivisionKeepsSubnormals) {
  // the oracle itself must not flush: 2^-140 / 2^4 is the subnormal 2^-144
  EXPECT_EQ(bits(host_div(std::ldexp(1.0f, -140), 16.0f)), bits(std::ldexp(1.0f, -144)));
}

TEST(ArithFdiv, SpecialValues) {
  const float inf = INFINITY, nan = NAN, den = std::ldexp(1.0f, -149);
  const float vals[] = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, nan, den, -den, FLT_MIN, FLT_MAX, -FLT_MAX, 3.0f};
  std::vector<unsigned> pairs;
  for (float a : vals)
    for (float b : vals) pairs.insert(pairs.end(), {bits(a), bits(b)});
  for (const mismatch_t& m : mismatches(pairs)) ADD_FAILURE() << m.what;
}

struct hard_case_t {
  unsigned a, b;
  const char* why;
};
const hard_case_t kHard[] = {
    {0x00000003u, 0x40000000u, "3*2^-149 / 2: tie between subnormals, rounds to even 2*2^-149"},
    {0x00000001u, 0x40000000u, "2^-149 / 2: tie with zero, rounds to 0"},
    {0x00000005u, 0x40800000u, "5*2^-149 / 4: below the tie, rounds down to 1"},
    {0x00000007u, 0x40800000u, "7*2^-149 / 4: above the tie, rounds up to 2"},
    {0x00800000u, 0x3F800001u, "FLT_MIN / (1+ulp): just below the smallest normal"},
    {0x00FFFFFFu, 0x40000000u, "largest significand of the lowest normal binade / 2: rounds up into a normal"},
    {0x7F7FFFFFu, 0x3F7FFFFFu, "FLT_MAX / (1-ulp/2): overflows to infinity"},
    {0x7F7FFFFFu, 0x3F800000u, "FLT_MAX / 1"},
    {0x7F7FFFFFu, 0x00000001u, "FLT_MAX / smallest subnormal: infinity"},
    {0x00000001u, 0x7F7FFFFFu, "smallest subnormal / FLT_MAX: zero"},
    {0x3F800000u, 0x3FFFFFFFu, "1 / (2-ulp)"},
    {0x3FFFFFFFu, 0x3F800001u, "(2-ulp) / (1+ulp)"},
    {0x3F800000u, 0x4F7FFFFFu, "1 / (2^32-256): the reciprocal of an all-ones top word"},
    {0x3F800000u, 0x4F000000u, "1 / 2^31"},
};

TEST(ArithFdiv, HardCases) {
  std::vector<unsigned> pairs;
  for (const auto& h : kHard) pairs.insert(pairs.end(), {h.a, h.b});
  for (const mismatch_t& m : mismatches(pairs)) ADD_FAILURE() << kHard[m.index].why << ": " << m.what;
}

TEST(ArithFdiv, RandomOperandsOfEveryClass) {
  const unsigned long long seed = 20261221;
  std::mt19937_64 gen(seed);
  std::vector<unsigned> pairs;
  for (int i = 0; i < 300000; i++) {
    unsigned ua = (unsigned)gen(), ub = (unsigned)gen();
    switch (i % 4) {
      case 1: ua &= 0x807FFFFFu; break;                                   // subnormal dividend
      case 2: ub = (ub & 0x807FFFFFu) | 0x3F800000u; ua = (ua & 0x80FFFFFFu) | 0x00800000u; break;  // tiny quotient
      case 3: ua = (ua & 0x807FFFFFu) | 0x3F800000u; ub = (ub & 0x807FFFFFu) | ((gen() % 2) ? 0x3F800000u : 0x00000000u); break;
      default: break;
    }
    pairs.insert(pairs.end(), {ua, ub});
  }
  const std::vector<mismatch_t> wrong = mismatches(pairs);
  ASSERT_TRUE(wrong.empty()) << "seed " << seed << " i " << wrong[0].index << ": " << wrong[0].what;
}

TEST(ArithFdiv, QuotientsNearRoundingBoundaries) {
  // a = b*m with m of 25 significant bits: the quotient lies within a hair of a midpoint
  std::mt19937_64 gen(99);
  std::vector<unsigned> pairs;
  for (int i = 0; i < 100000; i++) {
    const double m = std::ldexp((double)((gen() & 0xFFFFFFu) | 0x1000001u), -24);  // odd 25-bit significand
    const float b = from_bits(((unsigned)gen() & 0x007FFFFFu) | 0x3F800000u);
    const float a = (float)((double)b * m);
    const float a2 = std::nextafter(a, 4.0f);
    pairs.insert(pairs.end(), {bits(a), bits(b), bits(a2), bits(b)});
  }
  const std::vector<mismatch_t> wrong = mismatches(pairs);
  ASSERT_TRUE(wrong.empty()) << wrong[0].what;
}

TEST(ArithFdiv, ReciprocalsOfTopWords) {
  std::mt19937_64 gen(5);
  std::vector<unsigned> pairs;
  for (int i = 0; i < 100000; i++) {
    const unsigned w = (unsigned)gen() | (i % 2 ? 0x80000000u : 0u);
    pairs.insert(pairs.end(), {bits(1.0f), bits((float)w ? (float)w : 1.0f)});
  }
  const std::vector<mismatch_t> wrong = mismatches(pairs);
  ASSERT_TRUE(wrong.empty()) << wrong[0].what;
}

}  // namespace
