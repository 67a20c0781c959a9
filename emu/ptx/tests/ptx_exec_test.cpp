// The executor as the runtime meets it: module variables and their
// initialisers, parameters, kernels it cannot run, and the dynamic counts.
#include "ptx_program.h"
#include "ptx_test_util.h"

namespace emu::test {
namespace {

// PTX line numbers count from .version, which shares a line with the opening of the raw string, so
// adding or removing a line above shfl.sync shifts the number 42 that a test below expects. The
// bytes of table are the little-endian words 1, 2 and 3. For thread t, sum_table stores their sum
// plus counter plus pair[0] * pair[1] at out[t].
const char* kModule = R"(.version 8.0
.target sm_80
.address_size 64
.const .align 4 .b8 table[12] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
.global .align 4 .u32 counter = 5;
.global .align 8 .b8 words[16];

.visible .entry sum_table(.param .u64 out, .param .align 4 .b8 pair[8])
.maxntid 128, 1, 1
{
  .reg .pred %p<3>;
  .reg .b32 %r<12>;
  .reg .b64 %rd<8>;
  ld.param.u64 %rd1, [out];
  ld.param.u32 %r1, [pair];
  ld.param.u32 %r2, [pair+4];
  mov.u64 %rd2, table;
  mov.u32 %r3, 0;
  mov.u32 %r4, 0;
$L_loop:
  mul.wide.u32 %rd3, %r4, 4;
  add.s64 %rd4, %rd2, %rd3;
  ld.const.u32 %r5, [%rd4];
  add.s32 %r3, %r3, %r5;
  add.s32 %r4, %r4, 1;
  setp.lt.u32 %p1, %r4, 3;
  @%p1 bra $L_loop;
  ld.global.u32 %r6, [counter];
  add.s32 %r3, %r3, %r6;
  mad.lo.s32 %r3, %r1, %r2, %r3;
  mov.u32 %r7, %tid.x;
  mul.wide.u32 %rd5, %r7, 4;
  add.s64 %rd6, %rd1, %rd5;
  st.global.u32 [%rd6], %r3;
  ret;
}

.visible .entry shuffles(.param .u64 out)
{
  .reg .b32 %r<4>;
  mov.u32 %r1, %tid.x;
  shfl.sync.bfly.b32 %r2, %r1, 1, 31, -1;
  ret;
}
)";

TEST(PtxExec, VariablesParametersAndInfo) {
  auto m = load(kModule);
  ASSERT_TRUE(m);
  auto info = kernel_info(*m, "sum_table");
  ASSERT_TRUE(info);
  // The second parameter is a byte array, so its size is the whole 8 bytes while its alignment is
  // the declared 4.
  EXPECT_EQ(info->param_sizes, (std::vector<std::size_t>{8, 8}));
  EXPECT_EQ(info->param_aligns, (std::vector<std::size_t>{8, 4}));
  EXPECT_EQ(info->max_threads, 128u);
  EXPECT_FALSE(kernel_info(*m, "no_such_kernel"));
  std::size_t size = 0;
  // The pointer leads to the storage that the kernel itself reads: the value written through it
  // below shows up in the kernel's result.
  auto* counter = static_cast<std::uint32_t*>(variable_address(*m, "counter", &size));
  ASSERT_TRUE(counter);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(*counter, 5u);
  EXPECT_TRUE(variable_address(*m, "words", &size));
  EXPECT_EQ(size, 16u);
  EXPECT_FALSE(variable_address(*m, "missing", &size));
  *counter = 100;  // as cudaMemcpyToSymbol writes it

  TestMemory mem;
  auto* out = mem.alloc<std::uint32_t>(4 * 40, false);
  std::uint32_t pair[2] = {6, 7};
  // Each entry points at a parameter's value: &out at the 8 bytes of the pointer itself, pair at
  // its 8 bytes of data.
  void* args[] = {&out, pair};
  Launch l;
  l.kernel = "sum_table";
  l.grid = {1, 1, 1};
  l.block = {40, 1, 1};
  l.args = args;
  auto f = run_kernel(*m, l, mem);
  ASSERT_FALSE(f) << f->message;
  // 6 from table, 100 from the overwritten counter and 6 * 7 = 42 from pair make 148; the initial
  // counter of 5 would give 53.
  for (int t = 0; t < 40; t++) EXPECT_EQ(out[t], 1u + 2 + 3 + 100 + 42);
}

TEST(PtxExec, UnsupportedInstructionNamesItAndTheKernel) {
  auto m = load(kModule);
  ASSERT_TRUE(m);
  TestMemory mem;
  // The null argument is harmless because shuffles never loads its parameter.
  auto f = run(*m, mem, "shuffles", {1, 1, 1}, {32, 1, 1}, 0, 0, (void*)nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, "unsupported");
  EXPECT_NE(f->message.find("shfl.sync.bfly.b32"), std::string::npos) << f->message;
  EXPECT_NE(f->message.find("kernel shuffles"), std::string::npos) << f->message;
  EXPECT_NE(f->message.find("PTX line 42"), std::string::npos) << f->message;
}

// Warp-level and partial-barrier forms that no kernel uses, and a malformed one: refused by name, not guessed.
TEST(PtxExec, UnimplementedFormsAreRefusedByName) {
  // The registers used here must fit the declarations in the text below, which stop at %p2 and
  // %r2.
  const char* forms[] = {"vote.sync.all.pred %p1, %p2, -1;",
                         "bar.warp.sync -1;",
                         "bar.sync 0, %r1;",
                         "activemask.b32 %r1;",
                         "bar.arrive 1, 64;",
                         "match.any.sync.b32 %r1, %r2, -1;",
                         "setp.eq %p1, %r1, 0;" /* no type */};
  for (const char* form : forms) {
    std::string text = std::string(
                           ".version 8.0\n.target sm_80\n.address_size 64\n.visible .entry k()\n{\n"
                           "  .reg .pred %p<3>;\n  .reg .b32 %r<3>;\n  mov.u32 %r1, 64;\n  ") +
                       form + "\n  ret;\n}\n";
    // Loading has to succeed for each form, even the one without a type; the refusal comes only
    // when the kernel is run.
    auto m = load(text);
    ASSERT_TRUE(m);
    TestMemory mem;
    Launch l;
    l.kernel = "k";
    l.block = {64, 1, 1};
    auto f = run_kernel(*m, l, mem);
    ASSERT_TRUE(f) << form;
    EXPECT_EQ(f->kind, "unsupported") << f->message;
    // With a char pointer the second argument is a length, so this keeps the text before the first
    // space: bar.sync from "bar.sync 0, %r1;". The form is the ninth line of the text, hence the
    // fixed line number in the next check.
    std::string op(form, std::string(form).find(' '));
    EXPECT_NE(f->message.find("'" + op + "' at PTX line 9"), std::string::npos) << f->message;
  }
}

// A trap stops the launch; a mangled kernel name comes with its C++ form.
TEST(PtxExec, TrapNamesTheKernelMangledAndDemangled) {
  auto m = load(
      ".version 8.0\n.target sm_80\n.address_size 64\n"
      ".visible .entry _Z4stopPj(.param .u64 p)\n{\n  trap;\n}\n");
  ASSERT_TRUE(m);
  TestMemory mem;
  auto f = run(*m, mem, "_Z4stopPj", {1, 1, 1}, {32, 1, 1}, 0, 0, (void*)nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, "trap");
  // The text stops at the opening bracket, so the test does not depend on which thread is reported
  // as the one that trapped.
  EXPECT_NE(f->message.find("kernel _Z4stopPj (stop(unsigned int*)), block (0,0,0), thread ("), std::string::npos)
      << f->message;
}

TEST(PtxExec, BadTextIsRefusedWithItsLine) {
  std::string error;
  // The parameter list is never closed and the body has no closing brace. Only the presence of a
  // line number is checked, not which one.
  EXPECT_FALSE(load_ptx(".version 8.0\n.target sm_80\n.visible .entry k(\n  .param .u64 a\n{\n  ret\n", &error));
  EXPECT_NE(error.find("line "), std::string::npos) << error;
  // Three values are given for an array of two, all on the first line.
  EXPECT_FALSE(load_ptx(".global .u32 x[2] = {1, 2, 3};\n", &error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

// Dynamic counts: the loop of sum_table runs three times per thread.
TEST(PtxExec, DynamicCountsByClass) {
  // Profiling is on only around this launch, and both the counts and the report are read after it
  // is switched off, so they have to outlive the switch.
  set_profiling(true);
  auto m = load(kModule);
  ASSERT_TRUE(m);
  TestMemory mem;
  auto* out = mem.alloc<std::uint32_t>(4 * 64, false);
  std::uint32_t pair[2] = {1, 1};
  void* args[] = {&out, pair};
  Launch l;
  l.kernel = "sum_table";
  // Two blocks of 32 make 64 threads. The kernel indexes out by %tid.x alone, so both blocks write
  // the same 32 words with the same values.
  l.grid = {2, 1, 1};
  l.block = {32, 1, 1};
  l.args = args;
  // Counts add up over launches, so the test compares a snapshot from before with one from after
  // and does not depend on earlier runs of sum_table.
  KernelCounts before;
  for (const auto& k : profile_counts())
    if (k.kernel == "sum_table") before = k;
  ASSERT_FALSE(run_kernel(*m, l, mem));
  set_profiling(false);
  KernelCounts after;
  for (const auto& k : profile_counts())
    if (k.kernel == "sum_table") after = k;
  const std::uint64_t threads = 64;
  EXPECT_EQ(after.launches - before.launches, 1u);
  EXPECT_EQ(after.threads - before.threads, threads);
  auto delta = [&](Cls c) { return after.by_class[(int)c] - before.by_class[(int)c]; };
  // per thread: mul.wide x3 (loop) + mul.wide + mad.lo; ld.param x3, ld.const x3, ld.global, st.global;
  // add/setp x3 per iteration (add, add, setp) + add.s64 x3 + add.s32 + add.s64; bra x3 + ret
  EXPECT_EQ(delta(Cls::Multiply), threads * 5);
  // Three parameter loads, three table loads, one load of counter and one store make 8 a thread,
  // 512 in all.
  EXPECT_EQ(delta(Cls::Memory), threads * 8);
  // Each pass has one add.s64, two add.s32 and one setp; with the two adds after the loop that is
  // 3 * 4 + 2 = 14 a thread.
  EXPECT_EQ(delta(Cls::AddLogic), threads * (3 * 4 + 2));
  // The bra of the third pass counts too, although its guard is false by then (%r4 is 3) and it is
  // not taken.
  EXPECT_EQ(delta(Cls::Branch), threads * 4);
  EXPECT_EQ(delta(Cls::Other), threads * 4);  // mov of table, two zeros and tid
  EXPECT_NE(profile_report().find("sum_table\t"), std::string::npos);
}

}  // namespace
}  // namespace emu::test
