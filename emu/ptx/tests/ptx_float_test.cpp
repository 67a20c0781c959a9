// Floating-point instructions against the host's IEEE arithmetic in each
// rounding mode (fesetround), hand rows for .ftz, NaN, the clamping
// conversions to integers, and the seeded error of the approximate reciprocal.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "ptx_test_util.h"

namespace emu::test {
namespace {

// Copying the bytes gives the bit pattern without breaking the aliasing rules. Results are
// compared as patterns because == would treat -0 and +0 as equal and a NaN as unequal to itself.
std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// Rows carry 64-bit values, so a float sits in the low half and the upper half is dropped.
float flt(std::uint64_t u) {
  std::uint32_t v = (std::uint32_t)u;
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
std::uint64_t bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}
double dbl(std::uint64_t u) {
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// The two tables are indexed together: entry i of kModes is the PTX suffix for the host mode at
// entry i of kHostModes, so they must keep the same order.
const char* kModes[] = {"rn", "rz", "rm", "rp"};
const int kHostModes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_DOWNWARD, FE_UPWARD};

// Gives 13 * 13 = 169 rows that pair each edge value with each other one and itself, then 256
// random rows, 425 in all. The fixed seed makes them the same on every call.
std::vector<std::array<std::uint64_t, 4>> f32_inputs() {
  std::mt19937_64 rng(7);
  const std::uint32_t edges[] = {0,          0x80000000, 0x3f800000, 0x3fc00000, 0x40400000, 0x00000001, 0x807fffff,
                                 0x7f7fffff, 0x7f800000, 0xff800000, 0x7fc00000, 0x33800000, 0x4b000001};
  std::vector<std::array<std::uint64_t, 4>> rows;
  for (std::uint32_t a : edges)
    for (std::uint32_t b : edges) rows.push_back({a, b, edges[rows.size() % 13], 0});
  for (int i = 0; i < 256; i++) {
    // random signs and mantissas, exponents around 1 so that sums round
    auto r = [&] { return (std::uint32_t)((rng() & 0x807fffff) | ((118 + rng() % 20) << 23)); };
    // The exponent field runs from 118 to 137, which is 2^-9 to 2^10, so the operands are close
    // enough in size for sums to lose bits and need rounding. Calls inside braces run left to
    // right, which keeps the order of draws fixed.
    rows.push_back({r(), r(), r(), 0});
  }
  return rows;
}

// Hosts differ in the sign and payload of the NaN they produce, so any NaN is mapped to the one
// pattern expected of the executor. Other values keep their exact bits, including the sign of
// zero.
std::uint64_t canonical(float f) { return std::isnan(f) ? 0x7fffffff : bits(f); }
std::uint64_t canonical(double d) { return std::isnan(d) ? 0x7fffffffffffffffull : bits(d); }

TEST(PtxFloat, F32ArithmeticMatchesHostInEachRoundingMode) {
  // args is how many operands the PTX text gets; host takes three in any case and ignores the ones
  // it does not need.
  struct Op {
    const char* name;
    int args;
    std::function<float(float, float, float)> host;
  };
  const Op ops[] = {
      {"add", 2, [](float a, float b, float) { return a + b; }},
      {"sub", 2, [](float a, float b, float) { return a - b; }},
      {"mul", 2, [](float a, float b, float) { return a * b; }},
      {"div", 2, [](float a, float b, float) { return a / b; }},
      {"fma", 3, [](float a, float b, float c) { return std::fma(a, b, c); }},
      {"sqrt", 1, [](float a, float, float) { return std::sqrt(a); }},
      {"rcp", 1, [](float a, float, float) { return 1.0f / a; }},
  };
  auto rows = f32_inputs();
  for (const Op& op : ops) {
    for (int mode = 0; mode < 4; mode++) {
      std::string args = op.args == 1 ? "%f1" : op.args == 2 ? "%f1, %f2" : "%f1, %f2, %f3";
      // For add in mode rn this yields "add.rn.f32 %f4, %f1, %f2;". The inputs of a row arrive in
      // %r8, %r9 and %r10, and the result is read from %rd12, so the 32-bit pattern is widened
      // with zeros at the end.
      std::string body = "mov.b32 %f1, %r8; mov.b32 %f2, %r9; mov.b32 %f3, %r10;\n" + std::string(op.name) + "." +
                         kModes[mode] + ".f32 %f4, " + args + ";\n mov.b32 %r12, %f4; cvt.u64.u32 %rd12, %r12;";
      auto out = run_rows(body, rows);
      ASSERT_EQ(out.size(), rows.size());
      // Set only after run_rows has returned, so that the kernel, the PTX loading and the test
      // helpers run in the default mode and only the host's reference arithmetic sees the changed
      // one.
      std::fesetround(kHostModes[mode]);
      for (std::size_t i = 0; i < rows.size(); i++) {
        // volatile forces the operands to be read at run time, so the compiler cannot work out the
        // result beforehand in its own rounding mode.
        volatile float a = flt(rows[i][0]), b = flt(rows[i][1]), c = flt(rows[i][2]);
        std::uint64_t want = canonical(op.host(a, b, c));
        if (out[i][0] != want) {
          // The message is formatted in the default mode; the tested mode is put back afterwards
          // for the remaining rows.
          std::fesetround(FE_TONEAREST);
          ADD_FAILURE() << op.name << "." << kModes[mode] << " " << std::hex << rows[i][0] << " " << rows[i][1] << " "
                        << rows[i][2] << ": got " << out[i][0] << " want " << want;
          std::fesetround(kHostModes[mode]);
        }
      }
      // The next run_rows call, and any later test in this process, relies on the mode being back
      // to nearest.
      std::fesetround(FE_TONEAREST);
    }
  }
}

TEST(PtxFloat, F64ArithmeticAndConversionsMatchHost) {
  std::mt19937_64 rng(9);
  std::vector<std::array<std::uint64_t, 4>> rows;
  rows.reserve(202);
  // The first and third values are raw bit patterns read as doubles. The second is shifted right
  // by 0 to 63 bits, so the integer conversions meet small numbers that are exact as well as large
  // ones that must round.
  for (int i = 0; i < 200; i++) rows.push_back({rng(), rng() >> (rng() % 64), rng(), 0});
  // Covers 0 * -0, which is -0, the reciprocal of zero, and the largest unsigned integer, which is
  // -1 when read as signed.
  rows.push_back({0, ~0ull, 0x8000000000000000ull, 0});
  // A NaN times infinity and the reciprocal of a NaN, both of which have to come out canonical.
  rows.push_back({0x7ff8000000000000ull, 1, 0x7ff0000000000000ull, 0});
  using In = std::array<std::uint64_t, 4>;
  // Unlike the Op of the f32 test, body is the complete kernel text, and host picks its own inputs
  // from the row and returns the expected bits, since the operand and result types differ from
  // case to case.
  struct Op {
    std::string body;
    std::function<std::uint64_t(const In&)> host;
  };
  for (int mode = 0; mode < 4; mode++) {
    std::string md = kModes[mode];
    // Built anew for each mode because the mode's suffix is part of every body.
    const Op ops[] = {
        {"mov.b64 %fd1, %rd8; mov.b64 %fd2, %rd10; mul." + md + ".f64 %fd3, %fd1, %fd2; mov.b64 %rd12, %fd3;",
         [](const In& r) {
           volatile double a = dbl(r[0]), c = dbl(r[2]);
           return canonical(a * c);
         }},
        {"mov.b64 %fd1, %rd8; rcp." + md + ".f64 %fd3, %fd1; mov.b64 %rd12, %fd3;",
         [](const In& r) {
           volatile double x = dbl(r[0]);
           return canonical(1.0 / x);
         }},
        {"cvt." + md + ".f64.u64 %fd1, %rd9; mov.b64 %rd12, %fd1;",
         [](const In& r) {
           volatile std::uint64_t v = r[1];
           return bits((double)v);
         }},
        {"cvt." + md + ".f64.s64 %fd1, %rd9; mov.b64 %rd12, %fd1;",
         [](const In& r) {
           // The sign matters for the directed modes: for a negative value rz and rp round alike,
           // for a positive one rz and rm do.
           volatile std::int64_t v = (std::int64_t)r[1];
           return bits((double)v);
         }},
        {"cvt." + md + ".f32.u64 %f1, %rd9; mov.b32 %r12, %f1; cvt.u64.u32 %rd12, %r12;",
         [](const In& r) {
           // Converts straight to float. Going through double would round twice and could differ
           // in the last bit.
           volatile std::uint64_t v = r[1];
           return (std::uint64_t)bits((float)v);
         }},
        {"cvt." + md + ".f32.u32 %f1, %r9; mov.b32 %r12, %f1; cvt.u64.u32 %rd12, %r12;",
         [](const In& r) {
           // A float holds 24 significant bits, so 0xffffffff must round: rn and rp give 2^32
           // (0x4f800000), rz and rm give 2^32 - 256 (0x4f7fffff).
           volatile std::uint32_t v = (std::uint32_t)r[1];
           return (std::uint64_t)bits((float)v);
         }},
        {"mov.b64 %fd1, %rd8; cvt." + md + ".f32.f64 %f1, %fd1; mov.b32 %r12, %f1; cvt.u64.u32 %rd12, %r12;",
         [](const In& r) {
           volatile double d = dbl(r[0]);
           // Storing into a volatile float makes the narrowing happen here, in the current mode.
           // Many random doubles are beyond the float range, where the mode decides between
           // infinity and the largest finite value.
           volatile float f = (float)d;
           return canonical((float)f);
         }},
    };
    for (const Op& op : ops) {
      auto out = run_rows(op.body, rows);
      ASSERT_EQ(out.size(), rows.size());
      std::fesetround(kHostModes[mode]);
      for (std::size_t i = 0; i < rows.size(); i++) {
        std::uint64_t want = op.host(rows[i]);
        if (out[i][0] != want) {
          std::fesetround(FE_TONEAREST);
          ADD_FAILURE() << op.body << std::hex << " a=" << rows[i][0] << " b=" << rows[i][1] << ": got " << out[i][0]
                        << " want " << want;
          std::fesetround(kHostModes[mode]);
        }
      }
      std::fesetround(FE_TONEAREST);
    }
  }
}

// Puts the bits of %f4 zero-extended into %rd12, so a row's want is the plain 32-bit pattern.
// Bodies that produce an integer write %r12 or %rd12 themselves.
#define F32OUT "mov.b32 %r12, %f4; cvt.u64.u32 %rd12, %r12;"
#define F32IN "mov.b32 %f1, %r8; mov.b32 %f2, %r9;"

// a and b are raw bit patterns, and want is compared with all 64 bits of the result. Rows for
// one-operand instructions leave b at 0.
struct Row {
  const char* body;
  std::uint64_t a, b;
  std::uint64_t want;
};

// In the unflushed product, 2^-63 * 2^-65 is 2^-128, a subnormal equal to 2^21 steps of 2^-149,
// hence 0x00200000. In the setp.lt.ftz row the negative subnormal becomes -0, which is not less
// than 0. min and max order -0 below +0. The rni rows take ties to the even integer, 2.5 to 2 and
// 3.5 to 4, while -1.5 becomes -1 under rzi and -2 under rmi.
const Row kRows[] = {
    // .ftz flushes subnormal inputs and results to zero of the same sign
    {F32IN "add.rn.f32 %f4, %f1, %f2;" F32OUT, 0x00000001, 0, 0x00000001},
    {F32IN "add.rn.ftz.f32 %f4, %f1, %f2;" F32OUT, 0x00000001, 0, 0},
    {F32IN "add.rn.ftz.f32 %f4, %f1, %f2;" F32OUT, 0x80000001, 0x80000000, 0x80000000},
    {F32IN "mul.rn.ftz.f32 %f4, %f1, %f2;" F32OUT, 0x1e3ce508, 0x9e3ce508, 0x80000000},  // 1e-20 * -1e-20
    {F32IN "mul.rn.f32 %f4, %f1, %f2;" F32OUT, 0x20000000, 0x1f000000, 0x00200000},      // 2^-63 * 2^-65
    {F32IN "rcp.approx.ftz.f32 %f4, %f1;" F32OUT, 0x00000001, 0, 0x7f800000},
    {F32IN "rcp.approx.ftz.f32 %f4, %f1;" F32OUT, 0x80000000, 0, 0xff800000},
    {F32IN "setp.lt.ftz.f32 %p1, %f1, %f2; selp.f32 %f4, 0f3F800000, 0f00000000, %p1;" F32OUT, 0x80000001, 0, 0},
    // NaN: canonical results, unordered comparisons, min/max take the number
    {F32IN "add.rn.f32 %f4, %f1, %f2;" F32OUT, 0x7fc00001, 0x3f800000, 0x7fffffff},
    {F32IN "min.f32 %f4, %f1, %f2;" F32OUT, 0x7fc00000, 0x3f800000, 0x3f800000},
    {F32IN "max.f32 %f4, %f1, %f2;" F32OUT, 0x80000000, 0x00000000, 0x00000000},
    {F32IN "min.f32 %f4, %f1, %f2;" F32OUT, 0x80000000, 0x00000000, 0x80000000},
    {F32IN "setp.lt.f32 %p1, %f1, %f2; selp.b32 %r12, 1, 0, %p1; cvt.u64.u32 %rd12, %r12;", 0x7fc00000, 0x3f800000, 0},
    {F32IN "setp.ltu.f32 %p1, %f1, %f2; selp.b32 %r12, 1, 0, %p1; cvt.u64.u32 %rd12, %r12;", 0x7fc00000, 0x3f800000, 1},
    {F32IN "setp.nan.f32 %p1, %f1, %f2; selp.b32 %r12, 1, 0, %p1; cvt.u64.u32 %rd12, %r12;", 0x3f800000, 0x7f800001, 1},
    {F32IN "neg.f32 %f4, %f1;" F32OUT, 0x00000000, 0, 0x80000000},
    {F32IN "abs.f32 %f4, %f1;" F32OUT, 0xbf800000, 0, 0x3f800000},
    // float to integer: rounding modifiers, NaN to 0, clamped to the range
    {F32IN "cvt.rzi.s32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0x7fc00000, 0, 0},
    {F32IN "cvt.rzi.s32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0x4f32d05e, 0, 0x7fffffff},         // 3e9
    {F32IN "cvt.rzi.s32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0xcf32d05e, 0, 0x80000000},         // -3e9
    {F32IN "cvt.rzi.s32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0xbfc00000, 0, 0xffffffff},         // -1.5
    {F32IN "cvt.rni.s32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0x40200000, 0, 2},                  // 2.5
    {F32IN "cvt.rni.s32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0x40600000, 0, 4},                  // 3.5
    {F32IN "cvt.rmi.s32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0xbfc00000, 0, 0xfffffffe},         // -1.5
    {F32IN "cvt.rpi.s32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0x3f99999a, 0, 2},                  // 1.2
    {F32IN "cvt.rzi.u32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0xbf800000, 0, 0},                  // -1
    {F32IN "cvt.rzi.u32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0x4f9502f9, 0, 0xffffffff},         // 5e9
    {F32IN "cvt.rzi.u32.f32 %r12, %f1; cvt.u64.u32 %rd12, %r12;", 0x7f800000, 0, 0xffffffff},         // inf
    {"mov.b64 %fd1, %rd8; cvt.rzi.s64.f64 %rd12, %fd1;", 0x7e37e43c8800759c, 0, 0x7fffffffffffffff},  // 1e300
    {"mov.b64 %fd1, %rd8; cvt.rzi.s64.f64 %rd12, %fd1;", 0xfff0000000000000, 0, 0x8000000000000000},
    {"mov.b64 %fd1, %rd8; cvt.rzi.u64.f64 %rd12, %fd1;", 0x7ff8000000000000, 0, 0},
    {"mov.b64 %fd1, %rd8; cvt.rzi.u64.f64 %rd12, %fd1;", 0x43f0000000000000, 0, ~0ull},  // 2^64
    {F32IN "cvt.f64.f32 %fd1, %f1; mov.b64 %rd12, %fd1;", 0x3f800000, 0, 0x3ff0000000000000},
    {F32IN "cvt.rni.f32.f32 %f4, %f1;" F32OUT, 0x40200000, 0, 0x40000000},  // 2.5 -> 2
};

TEST(PtxFloat, EdgeRows) {
  for (const Row& r : kRows) {
    // Each row has its own kernel text and so its own launch, with a single row of input and the
    // two unused inputs at 0.
    auto out = run_rows(r.body, {{r.a, r.b, 0, 0}});
    ASSERT_EQ(out.size(), 1u) << r.body;
    EXPECT_EQ(out[0][0], r.want) << std::hex << r.body << " a=" << r.a << " b=" << r.b;
  }
}

// rcp.approx is within one ulp of 1/x; the seed picks the exact value or one
// off in either direction, and each of the three turns up.
TEST(PtxFloat, ApproximateReciprocalIsOffByAtMostOneUlpBothWays) {
  std::mt19937_64 rng(3);
  std::vector<std::array<std::uint64_t, 4>> rows;
  // The inputs have exponents from 2^-27 to 2^22, so neither they nor their reciprocals are
  // subnormal and .ftz has no effect here.
  rows.reserve(64);
  for (int i = 0; i < 64; i++)
    rows.push_back({(std::uint32_t)((rng() & 0x807fffff) | ((100 + rng() % 50) << 23)), 0, 0, 0});
  std::set<int> seen;
  // The same rows are run under each seed, and the errors are gathered in one set over all four
  // runs.
  for (std::uint64_t seed = 1; seed <= 4; seed++) {
    auto out = run_rows("mov.b32 %f1, %r8; rcp.approx.ftz.f32 %f4, %f1;" F32OUT, rows, seed);
    ASSERT_EQ(out.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); i++) {
      float exact = 1.0f / flt(rows[i][0]);
      // Neighbouring floats of one sign have neighbouring bit patterns, so the difference of the
      // patterns is the distance in ulps. For negative floats a larger pattern is a smaller value,
      // which is why d is negated below: +1 then means a result above the exact one for either
      // sign.
      std::int64_t d = (std::int64_t)(std::int32_t)bits(flt(out[i][0])) - (std::int32_t)bits(exact);
      if (exact < 0) d = -d;
      EXPECT_LE(std::llabs(d), 1) << std::hex << rows[i][0];
      seen.insert((int)d);
    }
  }
  EXPECT_EQ(seen, (std::set<int>{-1, 0, 1}));
}

// Each approximate instruction stays within its documented bound (relative or
// absolute, of the true value, here the host's double result; in ulps, of the
// correctly rounded one) and, over seeds, errs on both sides.
TEST(PtxFloat, ApproximateInstructionsStayWithinTheirBounds) {
  // kind says how bound is measured. exact gets both inputs, and the one-operand instructions
  // ignore the second.
  struct Approx {
    const char* op;
    std::function<double(float, float)> exact;
    double bound;  // relative or absolute error, or ulps
    enum { Rel, Abs, Ulps } kind;
    float lo, hi;  // the inputs' range
  };
  // lg2, sin and cos use absolute bounds because their results pass through zero, where a relative
  // error grows without limit. The ex2 inputs keep results between 2^-20 and 2^20, away from
  // anything .ftz would flush. The div cases divide as floats, so their reference is already
  // correctly rounded.
  const Approx cases[] = {
      {"sqrt.approx.f32 %f4, %f1;", [](float a, float) { return std::sqrt((double)a); }, 0x1p-23, Approx::Rel, 0.01f,
       1e6f},
      {"rsqrt.approx.f32 %f4, %f1;", [](float a, float) { return 1 / std::sqrt((double)a); }, std::pow(2.0, -22.9),
       Approx::Rel, 0.01f, 1e6f},
      {"ex2.approx.ftz.f32 %f4, %f1;", [](float a, float) { return std::exp2((double)a); }, 0x1p-22, Approx::Rel,
       -20.0f, 20.0f},
      {"lg2.approx.f32 %f4, %f1;", [](float a, float) { return std::log2((double)a); }, std::pow(2.0, -22.6),
       Approx::Abs, 0.5f, 2.0f},
      {"sin.approx.f32 %f4, %f1;", [](float a, float) { return std::sin((double)a); }, std::pow(2.0, -20.5),
       Approx::Abs, -3.1f, 3.1f},
      {"cos.approx.f32 %f4, %f1;", [](float a, float) { return std::cos((double)a); }, std::pow(2.0, -20.5),
       Approx::Abs, -3.1f, 3.1f},
      {"div.approx.f32 %f4, %f1, %f2;", [](float a, float b) { return (double)(a / b); }, 2, Approx::Ulps, 0.5f,
       1000.0f},
      {"div.full.f32 %f4, %f1, %f2;", [](float a, float b) { return (double)(a / b); }, 2, Approx::Ulps, 0.5f, 1000.0f},
  };
  std::mt19937_64 rng(5);
  for (const Approx& c : cases) {
    std::uniform_real_distribution<float> pick(c.lo, c.hi);
    std::vector<std::array<std::uint64_t, 4>> rows;
    rows.reserve(64);
    // Two values are drawn for each row even where the instruction reads only %f1.
    for (int i = 0; i < 64; i++) rows.push_back({bits(pick(rng)), bits(pick(rng)), 0, 0});
    bool above = false, below = false;
    for (std::uint64_t seed = 1; seed <= 3; seed++) {
      auto out = run_rows("mov.b32 %f1, %r8; mov.b32 %f2, %r9; " + std::string(c.op) + " " F32OUT, rows, seed);
      ASSERT_EQ(out.size(), rows.size());
      for (std::size_t i = 0; i < rows.size(); i++) {
        // Kept in double, so for the relative and absolute kinds the rounding of the reference to
        // float does not enter the error.
        const double want = c.exact(flt(rows[i][0]), flt(rows[i][1]));
        const double got = flt(out[i][0]);
        double err;
        if (c.kind == Approx::Ulps)
          err = (double)std::llabs((std::int64_t)bits((float)got) - (std::int64_t)bits((float)want));
        else
          err = c.kind == Approx::Rel ? std::fabs(got - want) / std::fabs(want) : std::fabs(got - want);
        EXPECT_LE(err, c.bound) << c.op << " of " << flt(rows[i][0]) << ", " << flt(rows[i][1]) << ": " << got;
        // further off than the rounding of the true value: the seed chose an error
        const double ulp = std::fabs(std::nextafter((float)want, INFINITY) - (float)want);
        above |= got - want > ulp;
        below |= want - got > ulp;
      }
    }
    // Judged over all rows and seeds of one instruction; a single run may well err on one side
    // only.
    EXPECT_TRUE(above && below) << c.op << " never errs on both sides";
  }
}

}  // namespace
}  // namespace emu::test
