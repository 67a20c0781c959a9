// Memory instructions, one table: every state space and the generic windows,
// vector accesses, sign-extending loads, and each atomic operation's rule
// (inc/dec wrap-around, cas, signed min, float add) on shared and global words.
#include "ptx_test_util.h"

namespace emu::test {
namespace {

// Thread-private shared words at sh + 16 tid; the row's fourth input word in[4t+3]
// (at [%rd4+24]) is the thread's global scratch word.
#define SHARED ".shared .align 16 .b8 sh[1024]; mov.u32 %r20, sh; shl.b32 %r21, %r1, 4; add.s32 %r20, %r20, %r21;\n"

struct Row {
  const char* body;
  std::uint64_t a, b, c, d;
  std::uint64_t want0, want1;  // %rd12, %rd13
};

const Row kRows[] = {
    // local frame, directly and through a generic address
    {".local .align 8 .b8 frame[16]; mov.u64 %rd20, frame; st.local.u64 [%rd20+8], %rd8;"
     "cvta.local.u64 %rd21, %rd20; ld.u64 %rd12, [%rd21+8]; ld.local.u64 %rd13, [%rd20+8];",
     0x1122334455667788, 0, 0, 0, 0x1122334455667788, 0x1122334455667788},
    // shared: vector store, wider vector load of the halves, generic access
    {SHARED "st.shared.v2.u64 [%r20], {%rd8, %rd9}; ld.shared.v4.u32 {%r12, %r13, %r14, %r15}, [%r20];"
            "mov.b64 %rd12, {%r12, %r15}; cvt.u64.u32 %rd22, %r20; cvta.shared.u64 %rd23, %rd22;"
            "ld.u64 %rd13, [%rd23+8];",
     0x0000000200000001, 0x0000000400000003, 0, 0, 0x0000000400000001, 0x0000000400000003},
    {SHARED
     "cvt.u64.u32 %rd22, %r20; cvta.shared.u64 %rd23, %rd22; st.u32 [%rd23], %r8;"
     "cvta.to.shared.u64 %rd24, %rd23; cvt.u32.u64 %r22, %rd24; ld.shared.u32 %r12, [%r22]; cvt.u64.u32 %rd12, %r12;",
     77, 0, 0, 0, 77, 0},
    // loads that extend their value to the register
    {"ld.global.s8 %r12, [%rd4]; cvt.u64.u32 %rd12, %r12; ld.global.u8 %rs1, [%rd4]; cvt.u64.u16 %rd13, %rs1;", 0x80, 0,
     0, 0, 0xffffff80, 0x80},
    {"ld.global.s16 %rd12, [%rd4]; ld.global.u16 %rd13, [%rd4];", 0x8000, 0, 0, 0, 0xffffffffffff8000, 0x8000},
    {"ld.global.nc.v2.u32 {%r12, %r13}, [%rd4+8]; mov.b64 %rd12, {%r13, %r12};", 0, 0x0000000b0000000a, 0, 0,
     0x0000000a0000000b, 0},
    // shared atomics on the thread's own word: the old value, then the word
    {SHARED "st.shared.u32 [%r20], %r8; atom.shared.cas.b32 %r12, [%r20], %r9, %r10; ld.shared.u32 %r13, [%r20];"
            "cvt.u64.u32 %rd12, %r12; cvt.u64.u32 %rd13, %r13;",
     5, 5, 7, 0, 5, 7},
    {SHARED "st.shared.u32 [%r20], %r8; atom.shared.cas.b32 %r12, [%r20], %r9, %r10; ld.shared.u32 %r13, [%r20];"
            "cvt.u64.u32 %rd12, %r12; cvt.u64.u32 %rd13, %r13;",
     5, 6, 7, 0, 5, 5},
    {SHARED "st.shared.u32 [%r20], %r8; atom.shared.inc.u32 %r12, [%r20], %r9; ld.shared.u32 %r13, [%r20];"
            "cvt.u64.u32 %rd12, %r12; cvt.u64.u32 %rd13, %r13;",
     7, 7, 0, 0, 7, 0},
    {SHARED "st.shared.u32 [%r20], %r8; atom.shared.dec.u32 %r12, [%r20], %r9; ld.shared.u32 %r13, [%r20];"
            "cvt.u64.u32 %rd12, %r12; cvt.u64.u32 %rd13, %r13;",
     0, 7, 0, 0, 0, 7},
    {SHARED "st.shared.u32 [%r20], %r8; atom.shared.dec.u32 %r12, [%r20], %r9; ld.shared.u32 %r13, [%r20];"
            "cvt.u64.u32 %rd12, %r12; cvt.u64.u32 %rd13, %r13;",
     9, 7, 0, 0, 9, 7},
    {SHARED "st.shared.u32 [%r20], %r8; atom.shared.exch.b32 %r12, [%r20], %r9; ld.shared.u32 %r13, [%r20];"
            "cvt.u64.u32 %rd12, %r12; cvt.u64.u32 %rd13, %r13;",
     1, 2, 0, 0, 1, 2},
    {SHARED "st.shared.u32 [%r20], %r8; atom.shared.and.b32 %r12, [%r20], %r9; ld.shared.u32 %r13, [%r20];"
            "cvt.u64.u32 %rd12, %r12; cvt.u64.u32 %rd13, %r13;",
     0xff, 0x0f, 0, 0, 0xff, 0x0f},
    // global atomics on the row's scratch word
    {"atom.global.add.u64 %rd12, [%rd4+24], %rd9; ld.global.u64 %rd13, [%rd4+24];", 0, ~0ull, 0, 5, 5, 4},
    {"red.global.min.s32 [%rd4+24], %r9; ld.global.u32 %r12, [%rd4+24]; cvt.u64.u32 %rd12, %r12;", 0, 0xfffffffd, 0, 5,
     0xfffffffd, 0},
    {"red.global.max.u32 [%rd4+24], %r9; ld.global.u32 %r12, [%rd4+24]; cvt.u64.u32 %rd12, %r12;", 0, 0xfffffffd, 0, 5,
     0xfffffffd, 0},
    {"atom.global.or.b32 %r12, [%rd4+24], %r9; ld.global.u32 %r13, [%rd4+24]; mov.b64 %rd12, {%r12, %r13};", 0, 0x30, 0,
     0x05, 0x0000003500000005, 0},
    {"atom.global.add.f32 %f1, [%rd4+24], %f2; mov.b32 %r12, %f1; ld.global.u32 %r13, [%rd4+24];"
     "mov.b64 %rd12, {%r12, %r13};",
     0, 0, 0, 0x3f800000, 0x3fc000003f800000, 0},  // 1.0 + 0.5 (%f2 is set to 0.5 before the row)
};

TEST(PtxMemory, SpacesVectorsAndAtomics) {
  for (Row r : kRows) {
    std::string body = r.body;
    if (body.find("add.f32") != std::string::npos) body = "mov.b32 %f2, 0f3F000000; " + body;
    auto out = run_rows(body, {{r.a, r.b, r.c, r.d}});
    ASSERT_EQ(out.size(), 1u) << r.body;
    EXPECT_EQ(out[0][0], r.want0) << std::hex << r.body;
    EXPECT_EQ(out[0][1], r.want1) << std::hex << r.body;
  }
}

// Many lanes' atomics on one word: every increment lands, and the old values
// they return are a permutation of 0..n-1.
TEST(PtxMemory, ContendedAtomicsReturnDistinctOldValues) {
  auto m = load(R"(.version 8.0
.target sm_80
.address_size 64
.visible .entry count(.param .u64 word, .param .u64 olds)
{
  .reg .b32 %r<8>;
  .reg .b64 %rd<8>;
  .shared .align 4 .u32 local_count;
  ld.param.u64 %rd1, [word];
  ld.param.u64 %rd2, [olds];
  mov.u32 %r1, %tid.x;
  mov.u32 %r2, %ctaid.x;
  mov.u32 %r3, %ntid.x;
  mad.lo.s32 %r4, %r2, %r3, %r1;
  atom.global.inc.u32 %r5, [%rd1], 100000;
  mul.wide.u32 %rd3, %r4, 4;
  add.s64 %rd4, %rd2, %rd3;
  st.global.u32 [%rd4], %r5;
  ret;
}
)");
  ASSERT_TRUE(m);
  for (std::uint64_t seed : {1, 2}) {
    TestMemory mem;
    auto* word = mem.alloc<std::uint32_t>(4);
    auto* olds = mem.alloc<std::uint32_t>(4 * 32 * 100, false);
    Launch l;
    void* args[] = {&word, &olds};
    l.kernel = "count";
    l.grid = {32, 1, 1};
    l.block = {100, 1, 1};
    l.args = args;
    l.seed = seed;
    l.host_threads = 4;
    auto f = run_kernel(*m, l, mem);
    ASSERT_FALSE(f) << f->message;
    EXPECT_EQ(*word, 3200u);
    std::vector<std::uint32_t> v(olds, olds + 3200);
    std::sort(v.begin(), v.end());
    for (std::uint32_t i = 0; i < 3200; i++) ASSERT_EQ(v[i], i);
  }
}

}  // namespace
}  // namespace emu::test
