// The carry-chain primitives against 64-bit arithmetic on edge and random
// operands with both carry-in values, and chains of them against GMP, also
// inside a kernel whose threads interleave at barriers.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/mpz.h"
#include "common/seed.h"
#include "device/gpu.h"
#include "device/test_controls.h"

namespace {

using u32 = unsigned int;
using u64 = uint64_t;

// Adding cf to all ones carries out exactly when cf is 1: 0xFFFFFFFF + 0 leaves the flag at 0,
// while 0xFFFFFFFF + 1 wraps to 0 and sets it. The sum itself is of no use.
void set_flag(u32 cf) { (void)__add_cc(0xFFFFFFFFu, cf); }
// 0 + 0 + flag yields the flag as a value. __addc leaves the flag as it found it, so reading does
// not disturb it.
u32 get_flag() { return __addc(0, 0); }

// What a primitive must leave behind: its result word and the carry or borrow.
struct expected_t {
  u32 value;
  u32 flag;  // flag after the operation (unchanged for non-_cc forms)
};

// run returns only the result word and consumes or leaves the flag as a side effect, so the caller
// sets the flag before it and reads it after. reference has no such side effect: it takes the
// incoming flag as cf and returns both outcomes.
struct primitive_case {
  const char* name;
  u32 (*run)(u32 a, u32 b, u32 c);
  expected_t (*reference)(u32 a, u32 b, u32 c, u32 cf);
};

// The parameters are 64 bits wide so that the product of two words is not cut. The half comes back
// as u64 too, so that a sum with c keeps its carry in bit 32.
u64 lo(u64 a, u64 b) { return (u32)(a * b); }
// At most 0xFFFFFFFE, the high half of 0xFFFFFFFF squared, so adding a word and a carry still
// gives a flag of 0 or 1.
u64 hi(u64 a, u64 b) { return (a * b) >> 32; }

const primitive_case primitives[] = {
    {"__umul32", [](u32 a, u32 b, u32) { return __umul32(a, b); },
     [](u32 a, u32 b, u32, u32 cf) {
       return expected_t{(u32)lo(a, b), cf};
     }},
    {"__umul32hi", [](u32 a, u32 b, u32) { return __umul32hi(a, b); },
     [](u32 a, u32 b, u32, u32 cf) {
       return expected_t{(u32)hi(a, b), cf};
     }},
    {"__umul24hi", [](u32 a, u32 b, u32) { return __umul24hi(a, b); },
     [](u32 a, u32 b, u32, u32 cf) {
       // Only the low 24 bits of each operand count, and the result is bits 16 to 47 of the 48-bit
       // product: 0xFFFFFF squared is 0xFFFFFE000001, which gives 0xFFFFFE00.
       return expected_t{(u32)(((u64)(a & 0xFFFFFF) * (b & 0xFFFFFF)) >> 16), cf};
     }},
    {"__add_cc", [](u32 a, u32 b, u32) { return __add_cc(a, b); },
     [](u32 a, u32 b, u32, u32) {
       u64 s = (u64)a + b;
       return expected_t{(u32)s, (u32)(s >> 32)};
     }},
    {"__addc_cc", [](u32 a, u32 b, u32) { return __addc_cc(a, b); },
     [](u32 a, u32 b, u32, u32 cf) {
       u64 s = (u64)a + b + cf;
       return expected_t{(u32)s, (u32)(s >> 32)};
     }},
    {"__addc", [](u32 a, u32 b, u32) { return __addc(a, b); },
     [](u32 a, u32 b, u32, u32 cf) {
       return expected_t{(u32)((u64)a + b + cf), cf};
     }},
    {"__sub_cc", [](u32 a, u32 b, u32) { return __sub_cc(a, b); },
     [](u32 a, u32 b, u32, u32) {
       // After a subtraction the flag is a borrow, 1 when a < b: 0 - 1 gives 0xFFFFFFFF with the
       // flag set.
       return expected_t{a - b, a < b};
     }},
    {"__subc_cc", [](u32 a, u32 b, u32) { return __subc_cc(a, b); },
     [](u32 a, u32 b, u32, u32 cf) {
       // b + cf is formed in 64 bits because b = 0xFFFFFFFF with cf = 1 would wrap to 0 in 32
       // bits, and the borrow would be lost.
       return expected_t{a - b - cf, (u64)a < (u64)b + cf};
     }},
    {"__subc", [](u32 a, u32 b, u32) { return __subc(a, b); },
     [](u32 a, u32 b, u32, u32 cf) {
       return expected_t{a - b - cf, cf};
     }},
    {"__umad32", [](u32 a, u32 b, u32 c) { return __umad32(a, b, c); },
     [](u32 a, u32 b, u32 c, u32 cf) {
       return expected_t{(u32)(lo(a, b) + c), cf};
     }},
    {"__umad32_cc", [](u32 a, u32 b, u32 c) { return __umad32_cc(a, b, c); },
     [](u32 a, u32 b, u32 c, u32) {
       u64 s = lo(a, b) + c;
       return expected_t{(u32)s, (u32)(s >> 32)};
     }},
    {"__umad32c", [](u32 a, u32 b, u32 c) { return __umad32c(a, b, c); },
     [](u32 a, u32 b, u32 c, u32 cf) {
       return expected_t{(u32)(lo(a, b) + c + cf), cf};
     }},
    {"__umad32c_cc", [](u32 a, u32 b, u32 c) { return __umad32c_cc(a, b, c); },
     [](u32 a, u32 b, u32 c, u32 cf) {
       // The largest sum is 0xFFFFFFFF + 0xFFFFFFFF + 1 = 0x1FFFFFFFF, so the carry out still fits
       // in one bit.
       u64 s = lo(a, b) + c + cf;
       return expected_t{(u32)s, (u32)(s >> 32)};
     }},
    {"__umad32hi", [](u32 a, u32 b, u32 c) { return __umad32hi(a, b, c); },
     [](u32 a, u32 b, u32 c, u32 cf) {
       return expected_t{(u32)(hi(a, b) + c), cf};
     }},
    {"__umad32hi_cc", [](u32 a, u32 b, u32 c) { return __umad32hi_cc(a, b, c); },
     [](u32 a, u32 b, u32 c, u32) {
       u64 s = hi(a, b) + c;
       return expected_t{(u32)s, (u32)(s >> 32)};
     }},
    {"__umad32hic", [](u32 a, u32 b, u32 c) { return __umad32hic(a, b, c); },
     [](u32 a, u32 b, u32 c, u32 cf) {
       return expected_t{(u32)(hi(a, b) + c + cf), cf};
     }},
    {"__umad32hic_cc", [](u32 a, u32 b, u32 c) { return __umad32hic_cc(a, b, c); },
     [](u32 a, u32 b, u32 c, u32 cf) {
       u64 s = hi(a, b) + c + cf;
       return expected_t{(u32)s, (u32)(s >> 32)};
     }},
    {"___clz", [](u32 a, u32, u32) { return ___clz(a); },
     [](u32 a, u32, u32, u32 cf) {
       u32 n = 0;
       // The loop also stops when the probe bit is shifted out, so a = 0 counts 32.
       for (u32 bit = 0x80000000u; bit && !(a & bit); bit >>= 1) n++;
       return expected_t{n, cf};
     }},
    {"___popcnt", [](u32 a, u32, u32) { return ___popcnt(a); },
     [](u32 a, u32, u32, u32 cf) {
       u32 n = 0;
       for (; a; a >>= 1) n += a & 1;
       return expected_t{n, cf};
     }},
    {"__popc", [](u32 a, u32, u32) { return (u32)__popc(a); },
     [](u32 a, u32, u32, u32 cf) {
       u32 n = 0;
       for (; a; a >>= 1) n += a & 1;
       return expected_t{n, cf};
     }},
    {"__popcll", [](u32 a, u32 b, u32) { return (u32)__popcll((unsigned long long)a << 32 | b); },
     [](u32 a, u32 b, u32, u32 cf) {
       u32 n = 0;
       for (u64 x = (u64)a << 32 | b; x; x >>= 1) n += (u32)(x & 1);
       return expected_t{n, cf};
     }},
};

// Values around 0, the sign bit, the top of the word and the 24-bit limit that __umul24hi masks
// at, then ten seeded random words.
std::vector<u32> operands() {
  std::vector<u32> v = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFF, 0x1000000};
  std::mt19937 rng(test_seed(20261221));
  for (int i = 0; i < 10; i++) v.push_back(rng());
  return v;
}

class Primitive : public ::testing::TestWithParam<primitive_case> {};

// Runs each primitive on every ordered pair of operands with five values of c, one of them derived
// from b, and both carries in. Forms that should leave the flag alone are thus checked with it at
// 0 and at 1.
TEST_P(Primitive, MatchesSixtyFourBitArithmetic) {
  const primitive_case& p = GetParam();
  const std::vector<u32> ops = operands();
  for (u32 a : ops)
    for (u32 b : ops)
      for (u32 c : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, b ^ 0x5A5A5A5Au})
        for (u32 cf : {0u, 1u}) {
          set_flag(cf);
          const u32 got = p.run(a, b, c);
          // Read directly after the primitive, before other code can change the flag.
          const u32 flag = get_flag();
          const expected_t want = p.reference(a, b, c, cf);
          ASSERT_EQ(got, want.value) << std::hex << p.name << "(0x" << a << ", 0x" << b << ", 0x" << c << ") carry in "
                                     << cf;
          ASSERT_EQ(flag, want.flag) << std::hex << p.name << "(0x" << a << ", 0x" << b << ", 0x" << c << ") carry in "
                                     << cf;
        }
}

// Skips the two leading underscores of the primitive's name, so __add_cc is listed as add_cc and
// ___clz as _clz.
INSTANTIATE_TEST_SUITE_P(Table1, Primitive, ::testing::ValuesIn(primitives),
                         [](const auto& info) { return std::string(info.param.name + 2); });

// Six-word addition and a multiply-accumulate row, written the way the device
// arithmetic chains the primitives.
__device__ __forceinline__ void add_6(u32* r, const u32* a, const u32* b) {
  // The chain starts with the form that ignores the incoming flag, so a stale carry cannot leak
  // in.
  r[0] = __add_cc(a[0], b[0]);
  r[1] = __addc_cc(a[1], b[1]);
  r[2] = __addc_cc(a[2], b[2]);
  r[3] = __addc_cc(a[3], b[3]);
  r[4] = __addc_cc(a[4], b[4]);
  // The carry out of the top word is dropped, which makes the sum one modulo 2^192.
  r[5] = __addc(a[5], b[5]);
}

// r[0..6] = r[0..5] + a[0..5] * m (r[6] receives the top word).
__device__ __forceinline__ void mac_6(u32* r, const u32* a, u32 m) {
  // The low halves of the products are added in one pass and the high halves, one word further up,
  // in a second, because a single flag can carry only one chain at a time. r must not overlap a,
  // which the second pass reads again.
  r[0] = __umad32_cc(a[0], m, r[0]);
  r[1] = __umad32c_cc(a[1], m, r[1]);
  r[2] = __umad32c_cc(a[2], m, r[2]);
  r[3] = __umad32c_cc(a[3], m, r[3]);
  r[4] = __umad32c_cc(a[4], m, r[4]);
  r[5] = __umad32c_cc(a[5], m, r[5]);
  // Saves the carry of the low pass before the next chain overwrites the flag. It replaces
  // whatever r[6] held.
  r[6] = __addc(0, 0);
  r[1] = __umad32hi_cc(a[0], m, r[1]);
  r[2] = __umad32hic_cc(a[1], m, r[2]);
  r[3] = __umad32hic_cc(a[2], m, r[3]);
  r[4] = __umad32hic_cc(a[3], m, r[4]);
  r[5] = __umad32hic_cc(a[4], m, r[5]);
  // Nothing can carry out here: (2^192 - 1) + (2^192 - 1)(2^32 - 1) = (2^192 - 1) * 2^32, which is
  // below 2^224 and fits in seven words.
  r[6] = __umad32hic(a[5], m, r[6]);
}

// Out-of-line copies so the generated code of a chain can be inspected.
__attribute__((noinline)) void chain_add_6(u32* r, const u32* a, const u32* b) { add_6(r, a, b); }
__attribute__((noinline)) void chain_mac_6(u32* r, const u32* a, u32 m) { mac_6(r, a, m); }

// About a quarter of the words are all ones and a quarter zero, so carries often have to travel
// through several words or stop at once.
std::vector<u32> random_words(std::mt19937& rng, int n) {
  std::vector<u32> v(n);
  for (auto& w : v) {
    switch (rng() % 4) {
      case 0: w = 0xFFFFFFFF; break;  // long runs of ones break carries
      case 1: w = 0; break;
      default: w = rng();
    }
  }
  return v;
}

// Compares words w[0..n) (least significant first) with the GMP value z.
::testing::AssertionResult words_equal(const u32* w, int n, mpz_srcptr z) {
  mpz got;
  words_to_mpz(got, w, n);
  if (mpz_cmp(got, z) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << hex_mpz(got) << " want " << hex_mpz(z);
}

TEST(CarryChain, SixWordAddAndMultiplyAccumulateAgreeWithGmp) {
  std::mt19937 rng(test_seed(42));
  mpz_t za, zb, zr, mod;
  mpz_inits(za, zb, zr, mod, nullptr);
  // The reference sum is reduced by 2^192 to match the carry that add_6 drops.
  mpz_ui_pow_ui(mod, 2, 192);
  for (int iter = 0; iter < 2000; iter++) {
    std::vector<u32> a = random_words(rng, 6), b = random_words(rng, 6), r(7);
    mpz_import(za, 6, -1, 4, 0, 0, a.data());
    mpz_import(zb, 6, -1, 4, 0, 0, b.data());
    chain_add_6(r.data(), a.data(), b.data());
    mpz_add(zr, za, zb);
    mpz_mod(zr, zr, mod);
    ASSERT_TRUE(words_equal(r.data(), 6, zr)) << "add, iteration " << iter;

    // Drawn from random_words so that the multiplier is often 0 or 0xFFFFFFFF as well.
    const u32 m = random_words(rng, 1)[0];
    r[6] = 0;
    for (int i = 0; i < 6; i++) r[i] = b[i];
    chain_mac_6(r.data(), a.data(), m);
    mpz_mul_ui(zr, za, m);
    mpz_add(zr, zr, zb);
    // Compared over seven words without reduction, since the multiply-accumulate keeps its full
    // result.
    ASSERT_TRUE(words_equal(r.data(), 7, zr)) << "multiply-accumulate, iteration " << iter;
  }
  mpz_clears(za, zb, zr, mod, nullptr);
}

// Each thread runs chains on its own operands with barriers between them, so the
// threads of a block interleave on one worker's carry flag.
__global__ void chain_kernel(const u32* a, const u32* b, u32* sums, u32* macs) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  u32 r[7];
  add_6(r, a + 6 * t, b + 6 * t);
  // Each chain is complete before a barrier, as the flag is shared with the other threads. Only r,
  // local to the thread, has to survive the switch.
  __syncthreads();
  for (int i = 0; i < 6; i++) sums[6 * t + i] = r[i];
  for (int i = 0; i < 6; i++) r[i] = b[6 * t + i];
  __syncthreads();
  // The low bit is forced on so that the multiplier is not zero. The host check has to form it in
  // the same way.
  mac_6(r, a + 6 * t, b[6 * t] | 1);
  for (int i = 0; i < 7; i++) macs[7 * t + i] = r[i];
}

TEST(CarryChain, ChainsInInterleavedThreadsAgreeWithGmp) {
  vorn_layer_set_workers(0);
  const int blocks = 8, threads = 256, n = blocks * threads;
  std::mt19937 rng(test_seed(7));
  // Six words per thread for the operands and sums, seven for the multiply-accumulate results, the
  // same strides as in the kernel.
  std::vector<u32> a = random_words(rng, 6 * n), b = random_words(rng, 6 * n), sums(6 * n), macs(7 * n);
  VORN_LAUNCH(chain_kernel, blocks, threads, 0, a.data(), b.data(), sums.data(), macs.data());
  mpz_t za, zb, zr, mod;
  mpz_inits(za, zb, zr, mod, nullptr);
  mpz_ui_pow_ui(mod, 2, 192);
  for (int t = 0; t < n; t++) {
    mpz_import(za, 6, -1, 4, 0, 0, &a[6 * t]);
    mpz_import(zb, 6, -1, 4, 0, 0, &b[6 * t]);
    mpz_add(zr, za, zb);
    mpz_mod(zr, zr, mod);
    ASSERT_TRUE(words_equal(&sums[6 * t], 6, zr)) << "thread " << t;
    mpz_mul_ui(zr, za, b[6 * t] | 1);
    mpz_add(zr, zr, zb);
    ASSERT_TRUE(words_equal(&macs[7 * t], 7, zr)) << "thread " << t;
  }
  mpz_clears(za, zb, zr, mod, nullptr);
}

}  // namespace
