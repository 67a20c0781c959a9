// The single-precision intrinsics with explicit rounding: hand-picked ties,
// overflows and denormals, then random operands against the machine's own
// arithmetic under the matching rounding mode (set only here, in the test).
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "common/seed.h"
#include "device/gpu.h"

namespace {

// Float results from the rounding intrinsics are matched bit for bit, so a difference in the last
// place or in the sign of a zero fails. Two helpers copy raw bits into and out of floats. Fixed
// tables cover chosen edge cases; a seeded generator then feeds the same operands to an intrinsic
// and to plain C++ arithmetic run under fesetround. The intrinsics run before the mode is
// switched, so their rounding has to come from themselves.
float bits(unsigned u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
unsigned bits_of(float f) {
  unsigned u;
  std::memcpy(&u, &f, 4);
  return u;
}

// From 2^24 on, floats are 2 apart: 16777217 lies midway between 16777216 and 16777218 and goes to
// the one with the even significand, 16777216. Just below 2^32 the spacing is 256, so 2^32-1
// rounded toward zero gives 4294967040.
TEST(FloatIntrinsics, HardCases) {
  struct {
    const char* what;
    float got, want;
  } cases[] = {
      {"2^24+1 ties to even", __int2float_rn(16777217), 16777216.0f},
      {"2^24+3 ties to even", __int2float_rn(16777219), 16777220.0f},
      {"-(2^24+1) ties to even", __int2float_rn(-16777217), -16777216.0f},
      {"2^24+1 toward zero", __int2float_rz(16777217), 16777216.0f},
      {"2^24+1 up", __int2float_ru(16777217), 16777218.0f},
      {"2^32-1 to nearest", __uint2float_rn(0xFFFFFFFFu), 4294967296.0f},
      {"2^32-1 toward zero", __uint2float_rz(0xFFFFFFFFu), 4294967040.0f},
      {"0x80000001 to nearest", __uint2float_rn(0x80000001u), 2147483648.0f},
      {"(1+2^-12)^2 ties to even", __fmul_rn(1.0f + 0x1p-12f, 1.0f + 0x1p-12f), 1.0f + 0x1p-11f},
      {"(1+2^-12)^2 up", __fmul_ru(1.0f + 0x1p-12f, 1.0f + 0x1p-12f), 1.0f + 0x1p-11f + 0x1p-23f},
      {"product overflow toward zero", __fmul_rz(FLT_MAX, 2.0f), FLT_MAX},
      {"product overflow to nearest", __fmul_rn(FLT_MAX, 2.0f), INFINITY},
      {"denormal product kept", __fmul_rn(0x1p-100f, 0x1p-40f), 0x1p-140f},
      {"1 + 2^-24 ties to even", __fadd_rn(1.0f, 0x1p-24f), 1.0f},
      {"1+2^-23 + 2^-24 ties to even", __fadd_rn(1.0f + 0x1p-23f, 0x1p-24f), 1.0f + 0x1p-22f},
      {"1 + 2^-30 up", __fadd_ru(1.0f, 0x1p-30f), 1.0f + 0x1p-23f},
      {"-1 - 2^-30 down", __fadd_rd(-1.0f, -0x1p-30f), -1.0f - 0x1p-23f},
      {"-1 - 2^-30 toward zero", __fadd_rz(-1.0f, -0x1p-30f), -1.0f},
      {"1/3 to nearest", __fdiv_rn(1.0f, 3.0f), bits(0x3EAAAAABu)},
      {"1/3 toward zero", __fdiv_rz(1.0f, 3.0f), bits(0x3EAAAAAAu)},
      {"reciprocal of 3", __frcp_rn(3.0f), bits(0x3EAAAAABu)},
      {"denormal quotient kept", __fdiv_rn(FLT_MIN, 8.0f), FLT_MIN / 8.0f},
      {"reciprocal of a large value is denormal", __frcp_rn(0x1p127f), 0x1p-127f},
  };
  for (const auto& c : cases) EXPECT_EQ(bits_of(c.got), bits_of(c.want)) << c.what << ": " << c.got << " vs " << c.want;
  // A comparison of float values, unlike the loop above: it fails if the product is flushed to
  // zero, and also if the comparison itself treats denormals as zero.
  EXPECT_NE(__fmul_rn(0x1p-100f, 0x1p-40f), 0.0f);
}

// Out-of-range input saturates: negatives give 0 for unsigned, 2^32 and above give 0xFFFFFFFF, and
// NaN gives 0. With rn a tie goes to the even integer, so 2.5 becomes 2 but 3.5 becomes 4.
TEST(FloatIntrinsics, ConversionsToIntegers) {
  struct {
    float x;
    unsigned rz, rn;
  } cases[] = {
      {3.99f, 3, 4},
      {2.5f, 2, 2},
      {3.5f, 3, 4},
      {0.5f, 0, 0},
      {1.5f, 1, 2},
      {-1.5f, 0, 0},
      {-0.0f, 0, 0},
      {4294967296.0f, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {4294967040.0f, 4294967040u, 4294967040u},
      {1e30f, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {NAN, 0, 0},
      {0x1p-149f, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(__float2uint_rz(c.x), c.rz) << c.x;
    EXPECT_EQ(__float2uint_rn(c.x), c.rn) << c.x;
  }
  EXPECT_EQ(__float2int_rz(-2.7f), -2);
  EXPECT_EQ(__float2int_rn(-2.5f), -2);
  // 3e9 exceeds the largest int, 2147483647, so the result is clamped; a plain C++ cast of such a
  // value is undefined.
  EXPECT_EQ(__float2int_rz(3e9f), 2147483647);
  EXPECT_EQ(__float2int_rz(-3e9f), -2147483647 - 1);
}

// Operands over the whole range, denormals and exact ties included.
float random_float(std::mt19937& rng) {
  // Remainders 2 and 3 both reach the default case, so it takes about half of the draws.
  switch (rng() % 4) {
    // The mask keeps the sign and the fraction and clears the exponent, so zeros of either sign
    // can come out too.
    case 0: return bits(rng() & 0x807FFFFFu);                                  // denormal
    case 1: return std::ldexp((float)(rng() % 4096), (int)(rng() % 40) - 20);  // short mantissa: ties and exact results
    default: return bits((rng() % 0xFF000000u) | (rng() & 0x80000000u));       // any finite value
  }
}

// Ties one fesetround constant to the intrinsics that must round the same way; a row that mixes
// suffixes would compare two different roundings.
struct mode_case {
  int fe;
  const char* name;
  float (*add)(float, float);
  float (*mul)(float, float);
  float (*div)(float, float);
  float (*from_uint)(unsigned);
  float (*from_int)(int);
};

TEST(FloatIntrinsics, AgreeWithTheMachineUnderEachRoundingMode) {
  const mode_case modes[] = {
      {FE_TONEAREST, "rn", __fadd_rn, __fmul_rn, __fdiv_rn, __uint2float_rn, __int2float_rn},
      {FE_TOWARDZERO, "rz", __fadd_rz, __fmul_rz, __fdiv_rz, __uint2float_rz, __int2float_rz},
      {FE_UPWARD, "ru", __fadd_ru, __fmul_ru, __fdiv_ru, __uint2float_ru, __int2float_ru},
      {FE_DOWNWARD, "rd", __fadd_rd, __fmul_rd, __fdiv_rd, __uint2float_rd, __int2float_rd},
  };
  // One generator runs on through all four modes, so each mode meets new operands.
  std::mt19937 rng(test_seed(5));
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    for (int i = 0; i < 20000; i++) {
      // Volatile operands are read at run time, which stops the compiler from folding the expected
      // results under its default rounding.
      volatile float a = random_float(rng), b = random_float(rng);
      // The shift of 0 to 31 bits spreads the values over all bit lengths: below 2^24 conversions
      // are exact, above it they can need rounding.
      volatile unsigned u = rng() >> (rng() % 32);
      const float add = m.add(a, b), mul = m.mul(a, b), div = m.div(a, b);
      // As int, values from 2^31 up turn negative, so the same draw also covers negative
      // conversions.
      const float fu = m.from_uint(u), fi = m.from_int((int)u);
      // Volatile on both sides keeps the compiler from moving the arithmetic
      // across the mode changes.
      std::fesetround(m.fe);
      volatile float want_add = a + b, want_mul = a * b, want_div = a / b;
      volatile float want_fu = (float)u, want_fi = (float)(int)u;
      // Back to nearest before any assertion: a failing ASSERT returns from the test at once and
      // would leave the mode set for later tests.
      std::fesetround(FE_TONEAREST);
      ASSERT_EQ(bits_of(add), bits_of(want_add)) << std::hexfloat << a << " + " << b;
      ASSERT_EQ(bits_of(mul), bits_of(want_mul)) << std::hexfloat << a << " * " << b;
      // NaN has many bit patterns, so a quotient such as 0/0 has no single expected one to compare
      // with.
      if (!std::isnan(want_div)) {
        ASSERT_EQ(bits_of(div), bits_of(want_div)) << std::hexfloat << a << " / " << b;
      }
      ASSERT_EQ(bits_of(fu), bits_of(want_fu)) << u;
      ASSERT_EQ(bits_of(fi), bits_of(want_fi)) << (int)u;
    }
  }
}

}  // namespace
