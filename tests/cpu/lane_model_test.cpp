// The scalar model of the batch engines' lane operations against the instructions, where
// the CPU has them: every operation on random lanes of all 64 bits (bits above a
// multiplier's width, top bits that make signed and unsigned compares differ) and on
// edge values, and the AVX2 blend on masks of any bytes. The model runs the engines'
// logic on CPUs without the instructions, so its every bit must be theirs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "common/cpu_features.h"
#include "cpu/avx2_ops.h"
#include "cpu/ifma_ops.h"
#include "cpu/lane_model.h"
#include "cpu/target_region.h"

namespace {

using u64 = uint64_t;
constexpr int kOps = 14;

// The results of every operation of a record on the lanes a, b, c, a row each; masks as
// their lanes' bits or words.
struct results {
  u64 out[kOps][8];
};

}  // namespace

// Each engine's operations run in a function of its target, on the instructions and on
// the model alike (the model needs none, and runs only where the instructions do).
#define VORN_COMMON_OPS(O)                                                                                     \
  using vec = typename O::vec;                                                                                 \
  const vec va = O::load(a), vb = O::load(b), vc = O::load(c);                                                 \
  O::store(r.out[0], O::add(va, vb));                                                                          \
  O::store(r.out[1], O::sub(va, vb));                                                                          \
  O::store(r.out[2], O::bit_and(va, vb));                                                                      \
  O::store(r.out[3], O::template shift_right<52>(va));                                                         \
  O::store(r.out[4], O::template shift_right<29>(vb));                                                         \
  O::store(r.out[5], O::splat(a[0]));                                                                          \
  O::store(r.out[6], O::zero());                                                                               \
  const typename O::mask above = O::above(va, vb), all = O::all();                                             \
  for (int l = 0; l < O::lanes; l++) r.out[7][l] = mask_word<O>(above, l), r.out[8][l] = mask_word<O>(all, l); \
  O::store(r.out[9], O::select(above, va, vc))

#if VORN_HAVE_AVX2_ENGINE
VORN_TARGET_REGION_BEGIN("avx2")
namespace avx2_side {
template <class O>
u64 mask_word(typename O::mask k, int lane) {
  alignas(64) u64 w[8];
  O::store(w, k);
  return w[lane];
}
template <class O>
void ops_on(const u64* a, const u64* b, const u64* c, results& r) {
  VORN_COMMON_OPS(O);
  O::store(r.out[10], O::mul32(va, vb));
  O::store(r.out[11], O::select(vc, va, vb));  // the blend by a mask of any bytes
}
}  // namespace avx2_side
VORN_TARGET_REGION_END
#endif

#if VORN_HAVE_IFMA_ENGINE
VORN_TARGET_REGION_BEGIN("avx512f,avx512ifma")
namespace ifma_side {
template <class O>
u64 mask_word(typename O::mask k, int lane) {
  return (u64)k >> lane & 1;
}
template <class O>
void ops_on(const u64* a, const u64* b, const u64* c, results& r) {
  VORN_COMMON_OPS(O);
  O::store(r.out[10], O::madd52lo(va, vb, vc));
  O::store(r.out[11], O::madd52hi(va, vb, vc));
  const typename O::mask t = O::test(vb, vc);
  for (int l = 0; l < O::lanes; l++) r.out[12][l] = mask_word<O>(t, l);
  O::store(r.out[13], O::add_where(t, va, vc));
}
}  // namespace ifma_side
VORN_TARGET_REGION_END
#endif

namespace {

// random lanes, and now and then an edge value in a lane
void fill(std::mt19937_64& gen, u64 (&x)[8]) {
  static const u64 edges[] = {0,
                              1,
                              ~(u64)0,
                              ((u64)1 << 52) - 1,
                              (u64)1 << 52,
                              (u64)1 << 63,
                              0xffffffffu,
                              (u64)0xffffffffu + 1,
                              ((u64)1 << 29) - 1};
  for (u64& v : x) v = gen() % 4 == 0 ? edges[gen() % (sizeof(edges) / sizeof(edges[0]))] : gen();
}

using ops_fn = void (*)(const u64*, const u64*, const u64*, results&);

// Unused where the build has neither engine (aarch64).
[[maybe_unused]] void compare(int lanes, ops_fn real_ops, ops_fn model_ops) {
  std::mt19937_64 gen(0x1A7E5);
  for (int round = 0; round < 2000; round++) {
    alignas(64) u64 a[8], b[8], c[8];
    fill(gen, a), fill(gen, b), fill(gen, c);
    alignas(64) results real{}, model{};
    real_ops(a, b, c, real);
    model_ops(a, b, c, model);
    for (int op = 0; op < kOps; op++)
      for (int l = 0; l < lanes; l++)
        ASSERT_EQ(model.out[op][l], real.out[op][l]) << "operation " << op << " lane " << l << " round " << round;
  }
}

TEST(LaneModel, IfmaOperationsAreTheInstructions) {
#if VORN_HAVE_IFMA_ENGINE
  if (!cpu_has_ifma()) GTEST_SKIP() << "this CPU has no AVX-512 IFMA to compare the model with";
  compare(8, ifma_side::ops_on<vorn_cpu::ifma_ops>, ifma_side::ops_on<vorn_cpu::ifma_model_ops>);
#else
  GTEST_SKIP() << "no IFMA engine in this build";
#endif
}

TEST(LaneModel, Avx2OperationsAreTheInstructions) {
#if VORN_HAVE_AVX2_ENGINE
  if (!cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2 to compare the model with";
  compare(4, avx2_side::ops_on<vorn_cpu::avx2_ops>, avx2_side::ops_on<vorn_cpu::avx2_model_ops>);
#else
  GTEST_SKIP() << "no AVX2 engine in this build";
#endif
}

}  // namespace
