// Integer instructions: hand-computed edge rows per family (shifts by the
// width and beyond, bit fields, permutes, conversions, division by zero), and
// carry chains and wide products of 1 to 8 words against GMP.
#include <gmp.h>

#include <random>

#include "ptx_test_util.h"

namespace emu::test {
namespace {

// The result of a row is read as 64 bits from %rd12, so a 32-bit result in %r12 is widened with
// zeros and want has a clear upper half, even for negative results.
#define W32(x) x "\n cvt.u64.u32 %rd12, %r12;"
// The low 16 bits of the first two inputs go to %rs0 and %rs1, and the body must leave its result
// in %rs2. The 32-bit registers stay usable: the shl.b16 rows take their amount from %r9.
#define W16(x) "cvt.u16.u32 %rs0, %r8; cvt.u16.u32 %rs1, %r9;\n" x "\n cvt.u32.u16 %r12, %rs2; cvt.u64.u32 %rd12, %r12;"

// The inputs a to d reach the body as %rd8 to %rd11, with their low halves in %r8 to %r11. A body
// must leave its whole 64-bit result in %rd12.
struct Row {
  const char* body;
  std::uint64_t a, b, c, d;
  std::uint64_t want;
};

// A funnel shift treats %r9:%r8 as one 64-bit value: left by 4 gives 0x9abcdef0 << 4 with the top
// digit 1 of 0x12345678 moved in, 0xabcdef01. An amount of 36 wraps to 4 but clamps to 32, which
// returns %r8. The prmt selector 0x5140 picks bytes 0, 4, 1 and 5 from the lowest up, and 9
// replicates the sign of byte 1. bfi of 8 bits at position 30 keeps only the two that fit, turning
// 0x12345678 into 0xd2345678.
const Row kRows[] = {
    // shifts: amounts of the width and more give 0 or the sign
    {W32("shl.b32 %r12, %r8, %r9;"), 0x80000001, 1, 0, 0, 0x2},
    {W32("shl.b32 %r12, %r8, %r9;"), 0x80000001, 31, 0, 0, 0x80000000},
    {W32("shl.b32 %r12, %r8, %r9;"), 0x80000001, 32, 0, 0, 0},
    {W32("shl.b32 %r12, %r8, %r9;"), 0xffffffff, 0xffffffff, 0, 0, 0},
    {W32("shr.u32 %r12, %r8, %r9;"), 0x80000000, 31, 0, 0, 1},
    {W32("shr.u32 %r12, %r8, %r9;"), 0x80000000, 32, 0, 0, 0},
    {W32("shr.s32 %r12, %r8, %r9;"), 0x80000000, 31, 0, 0, 0xffffffff},
    {W32("shr.s32 %r12, %r8, %r9;"), 0x80000000, 200, 0, 0, 0xffffffff},
    {W32("shr.s32 %r12, %r8, %r9;"), 0x7fffffff, 40, 0, 0, 0},
    {"shl.b64 %rd12, %rd8, %r9;", 1, 63, 0, 0, 0x8000000000000000},
    {"shl.b64 %rd12, %rd8, %r9;", 1, 64, 0, 0, 0},
    {"shr.s64 %rd12, %rd8, %r9;", 0x8000000000000000, 64, 0, 0, ~0ull},
    {"shr.u64 %rd12, %rd8, %r9;", 0x8000000000000000, 63, 0, 0, 1},
    {W16("shl.b16 %rs2, %rs0, %r9;"), 0x8001, 1, 0, 0, 2},
    {W16("shl.b16 %rs2, %rs0, %r9;"), 0x8001, 16, 0, 0, 0},
    {W32("shf.l.wrap.b32 %r12, %r8, %r9, %r10;"), 0x12345678, 0x9abcdef0, 4, 0, 0xabcdef01},
    {W32("shf.l.wrap.b32 %r12, %r8, %r9, %r10;"), 0x12345678, 0x9abcdef0, 36, 0, 0xabcdef01},
    {W32("shf.l.clamp.b32 %r12, %r8, %r9, %r10;"), 0x12345678, 0x9abcdef0, 36, 0, 0x12345678},
    {W32("shf.r.wrap.b32 %r12, %r8, %r9, %r10;"), 0x12345678, 0x9abcdef0, 4, 0, 0x01234567},
    {W32("shf.r.clamp.b32 %r12, %r8, %r9, %r10;"), 0x12345678, 0x9abcdef0, 32, 0, 0x9abcdef0},
    {W32("shf.r.wrap.b32 %r12, %r8, %r9, %r10;"), 0x12345678, 0x9abcdef0, 0, 0, 0x12345678},
    // bit fields: positions and lengths past the width, sign bits
    {W32("bfe.u32 %r12, %r8, %r9, %r10;"), 0xf0f0f0f0, 4, 8, 0, 0x0f},
    {W32("bfe.s32 %r12, %r8, %r9, %r10;"), 0xf0f0f0f0, 4, 4, 0, 0xffffffff},
    {W32("bfe.s32 %r12, %r8, %r9, %r10;"), 0xf0f0f0f0, 0, 0, 0, 0},
    {W32("bfe.u32 %r12, %r8, %r9, %r10;"), 0xf0f0f0f0, 40, 8, 0, 0},
    {W32("bfe.s32 %r12, %r8, %r9, %r10;"), 0xf0f0f0f0, 40, 8, 0, 0xffffffff},
    {W32("bfe.u32 %r12, %r8, %r9, %r10;"), 0xf0f0f0f0, 28, 8, 0, 0xf},
    {W32("bfe.s32 %r12, %r8, %r9, %r10;"), 0x70000000, 0, 255, 0, 0x70000000},
    {W32("bfe.s32 %r12, %r8, %r9, %r10;"), 0x70000000, 0x104, 0x104, 0, 0},
    {"bfe.u64 %rd12, %rd8, %r9, %r10;", 0xfedcba9876543210, 60, 8, 0, 0xf},
    {W32("bfi.b32 %r12, %r8, %r9, %r10, %r11;"), 0xff, 0x12345678, 8, 4, 0x12345f78},
    {W32("bfi.b32 %r12, %r8, %r9, %r10, %r11;"), 0xff, 0x12345678, 30, 8, 0xd2345678},
    {W32("bfi.b32 %r12, %r8, %r9, %r10, %r11;"), 0xff, 0x12345678, 32, 8, 0x12345678},
    {W32("bfi.b32 %r12, %r8, %r9, %r10, %r11;"), 0xff, 0x12345678, 8, 0, 0x12345678},
    // byte permutes: the default mode with sign replication, and each named mode
    {W32("prmt.b32 %r12, %r8, %r9, %r10;"), 0x33221100, 0x77665544, 0x5140, 0, 0x55114400},
    {W32("prmt.b32 %r12, %r8, %r9, %r10;"), 0x00008000, 0, 0x0009, 0, 0x000000ff},
    {W32("prmt.b32.f4e %r12, %r8, %r9, %r10;"), 0x33221100, 0x77665544, 1, 0, 0x44332211},
    {W32("prmt.b32.b4e %r12, %r8, %r9, %r10;"), 0x33221100, 0x77665544, 0, 0, 0x55667700},
    {W32("prmt.b32.rc8 %r12, %r8, %r9, %r10;"), 0x33221100, 0x77665544, 2, 0, 0x22222222},
    {W32("prmt.b32.ecl %r12, %r8, %r9, %r10;"), 0x33221100, 0x77665544, 1, 0, 0x33221111},
    {W32("prmt.b32.ecr %r12, %r8, %r9, %r10;"), 0x33221100, 0x77665544, 2, 0, 0x22221100},
    {W32("prmt.b32.rc16 %r12, %r8, %r9, %r10;"), 0x33221100, 0x77665544, 1, 0, 0x33223322},
    // counting and reversing bits
    {W32("clz.b32 %r12, %r8;"), 0, 0, 0, 0, 32},
    {W32("clz.b32 %r12, %r8;"), 1, 0, 0, 0, 31},
    {W32("clz.b32 %r12, %r8;"), 0x80000000, 0, 0, 0, 0},
    {W32("clz.b64 %r12, %rd8;"), 1, 0, 0, 0, 63},
    {W32("clz.b64 %r12, %rd8;"), 0, 0, 0, 0, 64},
    {W32("popc.b32 %r12, %r8;"), 0xffffffff, 0, 0, 0, 32},
    {W32("popc.b64 %r12, %rd8;"), ~0ull, 0, 0, 0, 64},
    {W32("brev.b32 %r12, %r8;"), 0x12345678, 0, 0, 0, 0x1e6a2c48},
    {"brev.b64 %rd12, %rd8;", 1, 0, 0, 0, 0x8000000000000000},
    {W32("bfind.u32 %r12, %r8;"), 0, 0, 0, 0, 0xffffffff},
    {W32("bfind.u32 %r12, %r8;"), 0x80000000, 0, 0, 0, 31},
    {W32("bfind.shiftamt.u32 %r12, %r8;"), 1, 0, 0, 0, 31},
    {W32("bfind.s32 %r12, %r8;"), 0xffffffff, 0, 0, 0, 0xffffffff},
    {W32("bfind.s32 %r12, %r8;"), 0xffff0000, 0, 0, 0, 15},
    {W32("bfind.u64 %r12, %rd8;"), 0x100000000, 0, 0, 0, 32},
    // conversions between integer widths
    {"cvt.s64.s32 %rd12, %r8;", 0x80000000, 0, 0, 0, 0xffffffff80000000},
    {"cvt.u64.u32 %rd12, %r8;", 0x80000000, 0, 0, 0, 0x80000000},
    {W32("cvt.u32.u64 %r12, %rd8;"), 0x123456789, 0, 0, 0, 0x23456789},
    {W32("cvt.u16.u32 %rs0, %r8; cvt.s32.s16 %r12, %rs0;"), 0x18000, 0, 0, 0, 0xffff8000},
    {W32("cvt.s32.s8 %r12, %r8;"), 0x180, 0, 0, 0, 0xffffff80},
    {W32("cvt.u32.u8 %r12, %r8;"), 0x1ff, 0, 0, 0, 0xff},
    // division: by zero, and the most negative value by -1
    {W32("div.u32 %r12, %r8, %r9;"), 7, 2, 0, 0, 3},
    {W32("div.u32 %r12, %r8, %r9;"), 7, 0, 0, 0, 0xffffffff},
    {W32("rem.u32 %r12, %r8, %r9;"), 7, 0, 0, 0, 7},
    {W32("div.s32 %r12, %r8, %r9;"), 0xfffffff9, 2, 0, 0, 0xfffffffd},
    {W32("rem.s32 %r12, %r8, %r9;"), 0xfffffff9, 2, 0, 0, 0xffffffff},
    {W32("div.s32 %r12, %r8, %r9;"), 0x80000000, 0xffffffff, 0, 0, 0x80000000},
    {"div.u64 %rd12, %rd8, %rd9;", ~0ull, 3, 0, 0, 0x5555555555555555},
    // multiplies: high halves, signed and wide forms, 24-bit forms
    {W32("mul.hi.u32 %r12, %r8, %r9;"), 0xffffffff, 0xffffffff, 0, 0, 0xfffffffe},
    {W32("mul.hi.s32 %r12, %r8, %r9;"), 0xffffffff, 0xffffffff, 0, 0, 0},
    {W32("mul.hi.s32 %r12, %r8, %r9;"), 0x80000000, 2, 0, 0, 0xffffffff},
    {"mul.wide.s32 %rd12, %r8, %r9;", 0xffffffff, 5, 0, 0, 0xfffffffffffffffb},
    {"mul.wide.u32 %rd12, %r8, %r9;", 0xffffffff, 0xffffffff, 0, 0, 0xfffffffe00000001},
    {"mul.lo.s64 %rd12, %rd8, %rd9;", 0x8000000000000000, 2, 0, 0, 0},
    {"mul.hi.u64 %rd12, %rd8, %rd9;", ~0ull, ~0ull, 0, 0, 0xfffffffffffffffe},
    {"mul.hi.s64 %rd12, %rd8, %rd9;", ~0ull, 2, 0, 0, ~0ull},
    {W32("mad.lo.s32 %r12, %r8, %r9, %r10;"), 3, 4, 5, 0, 17},
    {W32("mad.hi.u32 %r12, %r8, %r9, %r10;"), 0xffffffff, 0xffffffff, 1, 0, 0xffffffff},
    {"mad.wide.u32 %rd12, %r8, %r9, %rd10;", 0xffffffff, 0xffffffff, 0x1fffffffe, 0, 0xffffffffffffffff},
    {W32("mul24.lo.u32 %r12, %r8, %r9;"), 0x01000003, 2, 0, 0, 6},
    {W32("mul24.hi.u32 %r12, %r8, %r9;"), 0xffffff, 0xffffff, 0, 0, 0xfffffe00},
    {W16("mul.lo.u16 %rs2, %rs0, %rs1;"), 0xffff, 0xffff, 0, 0, 1},
    {"cvt.u16.u32 %rs0, %r8; cvt.u16.u32 %rs1, %r9; mul.wide.u16 %r12, %rs0, %rs1; cvt.u64.u32 %rd12, %r12;", 0xffff,
     0xffff, 0, 0, 0xfffe0001},
    // min, max, negation and absolute value at the edges
    {W32("min.s32 %r12, %r8, %r9;"), 0xffffffff, 1, 0, 0, 0xffffffff},
    {W32("min.u32 %r12, %r8, %r9;"), 0xffffffff, 1, 0, 0, 1},
    {W32("max.s32 %r12, %r8, %r9;"), 0xffffffff, 1, 0, 0, 1},
    {W32("max.u32 %r12, %r8, %r9;"), 0xffffffff, 1, 0, 0, 0xffffffff},
    {W32("neg.s32 %r12, %r8;"), 0x80000000, 0, 0, 0, 0x80000000},
    {W32("abs.s32 %r12, %r8;"), 0xfffffffb, 0, 0, 0, 5},
    {W32("abs.s32 %r12, %r8;"), 0x80000000, 0, 0, 0, 0x80000000},
    {W16("add.s16 %rs2, %rs0, %rs1;"), 0x7fff, 1, 0, 0, 0x8000},
    {W16("sub.s16 %rs2, %rs0, %rs1;"), 0, 1, 0, 0, 0xffff},
    {W32("not.b32 %r12, %r8;"), 0x0f0f0f0f, 0, 0, 0, 0xf0f0f0f0},
    // comparisons, selections, predicate logic and guards
    {W32("setp.lt.s32 %p1, %r8, %r9; selp.b32 %r12, 1, 2, %p1;"), 0xffffffff, 1, 0, 0, 1},
    {W32("setp.lt.u32 %p1, %r8, %r9; selp.b32 %r12, 1, 2, %p1;"), 0xffffffff, 1, 0, 0, 2},
    {W32("setp.hs.u32 %p1, %r8, %r9; selp.b32 %r12, 1, 2, %p1;"), 5, 5, 0, 0, 1},
    {W32("setp.eq.s32 %p1|%p2, %r8, %r9; selp.b32 %r12, 1, 0, %p2;"), 1, 1, 0, 0, 0},
    {W32("setp.ne.s32 %p3, %r10, 0; setp.gt.and.s32 %p1, %r8, %r9, %p3; selp.b32 %r12, 1, 0, %p1;"), 2, 1, 0, 0, 0},
    {W32("setp.ne.s32 %p3, %r10, 0; setp.gt.or.s32 %p1, %r8, %r9, !%p3; selp.b32 %r12, 1, 0, %p1;"), 0, 1, 0, 0, 1},
    {"setp.lt.s64 %p1, %rd8, %rd9; selp.b64 %rd12, 1, 2, %p1;", ~0ull, 0, 0, 0, 1},
    {W32("setp.ne.s32 %p1, %r8, 0; setp.ne.s32 %p2, %r9, 0; xor.pred %p3, %p1, %p2; not.pred %p4, %p3;"
         "or.pred %p5, %p4, %p1; selp.b32 %r12, 1, 0, %p5;"),
     0, 1, 0, 0, 0},
    {W32("mov.u32 %r12, 7; setp.eq.s32 %p1, %r8, 0; @%p1 mov.u32 %r12, 9; @!%p1 add.s32 %r12, %r12, 1;"), 0, 0, 0, 0,
     9},
    {W32("mov.u32 %r12, 7; setp.eq.s32 %p1, %r8, 0; @%p1 mov.u32 %r12, 9; @!%p1 add.s32 %r12, %r12, 1;"), 1, 0, 0, 0,
     8},
    // moves of vectors, and a carry out read back
    {"mov.b64 %rd12, {%r8, %r9};", 0x11111111, 0x22222222, 0, 0, 0x2222222211111111},
    {W32("mov.b64 {%r12, %r13}, %rd8; add.s32 %r12, %r12, %r13;"), 0x0000000200000001, 0, 0, 0, 3},
    {"add.cc.u32 %r12, %r8, %r9; addc.u32 %r13, 0, 0; mov.b64 %rd12, {%r12, %r13};", 0xffffffff, 1, 0, 0, 0x100000000},
    {"sub.cc.u32 %r12, %r8, %r9; subc.u32 %r13, 0, 0; mov.b64 %rd12, {%r12, %r13};", 0, 1, 0, 0, ~0ull},
    {"add.cc.u64 %rd12, %rd8, %rd9; addc.u64 %rd13, 0, 0; add.s64 %rd12, %rd12, %rd13;", ~0ull, 1, 0, 0, 1},
};

TEST(PtxInt, EdgeRows) {
  for (const Row& r : kRows) {
    // One launch for each row, since each has its own kernel text.
    auto out = run_rows(r.body, {{r.a, r.b, r.c, r.d}});
    ASSERT_EQ(out.size(), 1u) << r.body;
    EXPECT_EQ(out[0][0], r.want) << std::hex << r.body << "  a=" << r.a << " b=" << r.b << " c=" << r.c;
  }
}

// Words that break carries, and random ones.
std::uint32_t word(std::mt19937_64& rng) {
  // 0xffffffff passes an incoming carry on to the next word, and 0 does the same for a borrow;
  // such runs are rare among random words.
  static const std::uint32_t edges[] = {0, 1, 0x7fffffff, 0x80000000, 0x80000001, 0xffffffff, 0xfffffffe};
  // About one word in three comes from the table, so chains with several edge words in a row turn
  // up while the rest stays random.
  return rng() % 3 == 0 ? edges[rng() % 7] : (std::uint32_t)rng();
}

// A kernel whose thread t reads a (n words) and b (n words) at in + 8n t and writes
// the n-word sum with its carry, the n-word difference with its borrow and the
// 2n-word product, each built from the carry-chain instructions, at out + (16n + 8) t.
std::string chain_kernel(int n) {
  // The register counts limit n to 8: the sum and the difference need n + 1 registers each and the
  // product 2n, which is 9, 9 and 16. A larger n needs larger declarations here.
  std::string s = R"(.version 8.0
.target sm_80
.address_size 64
.visible .entry chain(.param .u64 p_in, .param .u64 p_out)
{
  .reg .b32 %a<8>;
  .reg .b32 %b<8>;
  .reg .b32 %s<9>;
  .reg .b32 %d<9>;
  .reg .b32 %m<16>;
  .reg .b32 %t<4>;
  .reg .b64 %rd<8>;
  ld.param.u64 %rd1, [p_in];
  ld.param.u64 %rd2, [p_out];
  mov.u32 %t0, %tid.x;
)";
  auto add = [&](const std::string& line) { s += "  " + line + "\n"; };
  // Each thread's input is 2n words of 4 bytes, a first and then b.
  add("mul.wide.u32 %rd3, %t0, " + std::to_string(8 * n) + ";");
  add("add.s64 %rd4, %rd1, %rd3;");
  // Each thread's output is n + 1 words of sum, n + 1 of difference and 2n of product, so 4n + 2
  // words or 16n + 8 bytes; for n = 8 that is 136.
  add("mul.wide.u32 %rd5, %t0, " + std::to_string(16 * n + 8) + ";");
  add("add.s64 %rd6, %rd2, %rd5;");
  // Builds a register name, such as %a3 from 'a' and 3.
  auto reg = [](char c, int i) { return std::string{'%', c}.append(std::to_string(i)); };
  // Word 0 is the least significant one, which the chains below depend on as they run from index 0
  // upwards.
  for (int i = 0; i < n; i++) {
    add("ld.global.u32 " + reg('a', i) + ", [%rd4+" + std::to_string(4 * i) + "];");
    add("ld.global.u32 " + reg('b', i) + ", [%rd4+" + std::to_string(4 * (n + i)) + "];");
  }
  // The first instruction takes no carry in, so whatever an earlier chain left behind is ignored.
  // The others both use and set the carry, so no other instruction that sets it may be placed
  // between them.
  for (int i = 0; i < n; i++)
    add(std::string(i == 0 ? "add.cc.u32 " : "addc.cc.u32 ") + reg('s', i) + ", " + reg('a', i) + ", " + reg('b', i) +
        ";");
  // Adding 0 + 0 + carry turns the carry left by the top word into a word of 0 or 1.
  add("addc.u32 " + reg('s', n) + ", 0, 0;");
  for (int i = 0; i < n; i++)
    add(std::string(i == 0 ? "sub.cc.u32 " : "subc.cc.u32 ") + reg('d', i) + ", " + reg('a', i) + ", " + reg('b', i) +
        ";");
  // 0 - 0 - borrow gives 0 without a borrow and 0xffffffff with one.
  add("subc.u32 " + reg('d', n) + ", 0, 0;");
  // The product is accumulated in place, so all 2n words must start at zero.
  for (int k = 0; k < 2 * n; k++) add("mov.u32 " + reg('m', k) + ", 0;");
  // Schoolbook multiplication, one row for each word of a. Each row takes two passes, first the
  // low halves of a[i] * b[j] into word i + j, then the high halves into word i + j + 1, because
  // one carry chain can add only one value to each word.
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++)
      add(std::string(j == 0 ? "mad.lo.cc.u32 " : "madc.lo.cc.u32 ") + reg('m', i + j) + ", " + reg('a', i) + ", " +
          reg('b', j) + ", " + reg('m', i + j) + ";");
    // Before this addition word i + n is at most 1, the carry left by the previous row, so it
    // cannot overflow and no carry out is needed.
    add("addc.u32 " + reg('m', i + n) + ", " + reg('m', i + n) + ", 0;");
    for (int j = 0; j < n; j++)
      add(std::string(j == 0 ? "mad.hi.cc.u32 " : "madc.hi.cc.u32 ") + reg('m', i + j + 1) + ", " + reg('a', i) + ", " +
          reg('b', j) + ", " + reg('m', i + j + 1) + ";");
    // The last row has no word i + n + 1, and needs none: the running total never exceeds the full
    // product, which fits in 2n words. Without the test n = 8 would name %m16, which is not
    // declared.
    if (i + n + 1 < 2 * n) add("addc.u32 " + reg('m', i + n + 1) + ", " + reg('m', i + n + 1) + ", 0;");
  }
  int at = 0;
  // at moves on by one word with each call, so the order of the three loops below is the output
  // layout that the test reads back.
  auto store = [&](const std::string& r) { add("st.global.u32 [%rd6+" + std::to_string(4 * at++) + "], " + r + ";"); };
  // Runs to n inclusive to store the carry word as well; the next loop does the same for the
  // borrow.
  for (int i = 0; i <= n; i++) store(reg('s', i));
  for (int i = 0; i <= n; i++) store(reg('d', i));
  for (int k = 0; k < 2 * n; k++) store(reg('m', k));
  s += "  ret;\n}\n";
  return s;
}

// 32-bit words as GMP limbs (64 bits here) and back.
void to_mpz(mpz_t z, const std::uint32_t* w, int n) { mpz_import(z, (size_t)n, -1, 4, 0, 0, w); }
std::vector<std::uint32_t> from_mpz(const mpz_t z, int n) {
  // mpz_export writes only as many words as the number needs, and none for zero, so the zero fill
  // supplies the missing upper words. Two spare words leave room for a value slightly longer than
  // n before the cut below.
  std::vector<std::uint32_t> w((size_t)n + 2, 0);
  size_t count = 0;
  // Least significant word first, 4 bytes each, in the host's byte order. The sign is ignored, so
  // callers must make a negative number non-negative first.
  mpz_export(w.data(), &count, -1, 4, 0, 0, z);
  w.resize((size_t)n);
  return w;
}

TEST(PtxInt, CarryChainsAndProductsMatchGmp) {
  std::mt19937_64 rng(22);
  // Each thread works on its own pair of numbers, so one launch checks 96 cases for each length.
  const unsigned threads = 96;
  for (int n = 1; n <= 8; n++) {
    auto m = load(chain_kernel(n));
    ASSERT_TRUE(m);
    TestMemory mem;
    // Sizes are in bytes and match the strides built into the kernel: 8n for each thread's input
    // and 16n + 8 for its output.
    auto* in = mem.alloc<std::uint32_t>(8u * n * threads);
    auto* out = mem.alloc<std::uint32_t>((16u * n + 8) * threads, false);
    for (unsigned i = 0; i < 2u * n * threads; i++) in[i] = word(rng);
    auto fault = run(*m, mem, "chain", {1, 1, 1}, {threads, 1, 1}, 0, 1, in, out);
    ASSERT_FALSE(fault) << fault->message;
    mpz_t a, b, r, mod;
    mpz_inits(a, b, r, mod, nullptr);
    // 2^(32n), the amount by which an n-word subtraction wraps around.
    mpz_ui_pow_ui(mod, 2, 32u * n);
    for (unsigned t = 0; t < threads; t++) {
      // The same strides counted in words: 2n for the input and 4n + 2 for the output.
      const std::uint32_t *x = in + 2 * n * t, *got = out + (4 * n + 2) * t;
      to_mpz(a, x, n);
      to_mpz(b, x + n, n);
      mpz_add(r, a, b);  // n words and the carry word
      EXPECT_EQ(from_mpz(r, n + 1), std::vector<std::uint32_t>(got, got + n + 1)) << "sum, n=" << n << " t=" << t;
      mpz_sub(r, a, b);  // the difference mod 2^32n, then -1 or 0 for the borrow
      std::vector<std::uint32_t> want(n + 1, 0);
      // For n = 1, a = 0 and b = 1 the result -1 becomes 0xffffffff after adding 2^32, and the
      // borrow word is 0xffffffff as well.
      if (mpz_sgn(r) < 0) {
        mpz_add(r, r, mod);
        want[n] = 0xffffffff;
      }
      auto low = from_mpz(r, n);
      // Fills only the lower n words, leaving the borrow word set above in place.
      std::copy(low.begin(), low.end(), want.begin());
      EXPECT_EQ(want, std::vector<std::uint32_t>(got + n + 1, got + 2 * n + 2)) << "difference, n=" << n << " t=" << t;
      mpz_mul(r, a, b);
      // The product follows the n + 1 words of sum and the n + 1 of difference, so it starts at
      // word 2n + 2.
      EXPECT_EQ(from_mpz(r, 2 * n), std::vector<std::uint32_t>(got + 2 * n + 2, got + 4 * n + 2))
          << "product, n=" << n << " t=" << t;
    }
    // Only EXPECT checks stand between mpz_inits and this call; an ASSERT there would return from
    // the test and leak the numbers. The list has to end with a null pointer.
    mpz_clears(a, b, r, mod, nullptr);
  }
}

}  // namespace
}  // namespace emu::test
