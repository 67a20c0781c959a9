// Calls to .func, which the decoder inlines: parameters, return values, a loop
// and a nested call inside the callee, and lanes of a warp calling different
// functions.
#include "ptx_test_util.h"
// after the standard headers: on the host it defines __noinline__ away
#include "kernels/calls_functions.h"

namespace emu::test {
namespace {

TEST(PtxCalls, InlinedCallsComputeWhatTheHostDoes) {
#ifndef VORN_EMU_PTX_DIR
  GTEST_SKIP() << "no PTX kernels: skipped";
#else
  auto m = load(read_file(VORN_EMU_PTX_DIR "/calls.ptx"));
  ASSERT_TRUE(m);
  TestMemory mem;
  auto* out = mem.alloc<unsigned long long>(8 * 96, false);
  auto f = run(*m, mem, "calls", {1, 1, 1}, {96, 1, 1}, 0, 3, out);
  ASSERT_FALSE(f) << f->message;
  for (unsigned t = 0; t < 96; t++) EXPECT_EQ(out[t], calls_reference(t)) << "thread " << t;
#endif
}

TEST(PtxCalls, RecursionIsRefused) {
  auto m = load(R"(.version 8.0
.target sm_80
.address_size 64
.func (.param .b32 r) again(.param .b32 a)
{
  .reg .b32 %r<3>;
  ld.param.u32 %r1, [a];
  { .param .b32 p0; st.param.b32 [p0], %r1; .param .b32 q0;
    call.uni (q0), again, (p0);
    ld.param.b32 %r2, [q0]; }
  st.param.b32 [r], %r2;
  ret;
}
.visible .entry k(.param .u64 out)
{
  .reg .b32 %r<3>;
  mov.u32 %r1, 1;
  { .param .b32 p0; st.param.b32 [p0], %r1; .param .b32 q0;
    call.uni (q0), again, (p0);
    ld.param.b32 %r2, [q0]; }
  ret;
}
)");
  ASSERT_TRUE(m);
  TestMemory mem;
  auto f = run(*m, mem, "k", {1, 1, 1}, {32, 1, 1}, 0, 0, (void*)nullptr);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, "unsupported");
  EXPECT_NE(f->message.find("recursive call"), std::string::npos) << f->message;
}

}  // namespace
}  // namespace emu::test
