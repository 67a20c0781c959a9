// The context switch in assembly for x86-64 and aarch64 (callee-saved registers
// and the floating-point control state on the stack, then the stack pointer is
// swapped), with a ucontext fallback for other machines (forced on any machine
// with -DVORN_FIBER_UCONTEXT, to test it). Boost.Context's fcontext switches as
// fast between two contexts but loads both control words on every switch; a
// barrier of 256 fibers took about twice as long with it.
#include "device/fiber.h"

#include <cstdint>

#if defined(__x86_64__) && !defined(VORN_FIBER_UCONTEXT)

extern "C" void vorn_fiber_switch_asm(void** save, void* to);
extern "C" void vorn_fiber_trampoline();

// Frame, from the saved stack pointer up: mxcsr and x87 control word (8 bytes),
// r15, r14, r13, r12, rbx, rbp, return address. The new context is read through
// its own pointer and the stack pointer set last: pops right after a moved stack
// pointer stall (the processor's stack tracking and load prediction), which made
// up half of a switch. Loading the control words is slow, and they rarely differ
// between contexts, so they are loaded only when they do.
asm(R"(
  .text
  .globl vorn_fiber_switch_asm
  .type vorn_fiber_switch_asm, @function
  .p2align 4
vorn_fiber_switch_asm:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq 48(%rsi), %rbp
  movq 40(%rsi), %rbx
  movq 32(%rsi), %r12
  movq 24(%rsi), %r13
  movq 16(%rsi), %r14
  movq 8(%rsi), %r15
  movl (%rsi), %eax
  cmpl (%rsp), %eax
  jne 1f
  movw 4(%rsi), %ax
  cmpw 4(%rsp), %ax
  jne 1f
  leaq 56(%rsi), %rsp
  ret
1:
  ldmxcsr (%rsi)
  fldcw 4(%rsi)
  leaq 56(%rsi), %rsp
  ret
  .size vorn_fiber_switch_asm, .-vorn_fiber_switch_asm

  .globl vorn_fiber_trampoline
  .type vorn_fiber_trampoline, @function
  .p2align 4
vorn_fiber_trampoline:
  movq %r12, %rdi
  callq *%r13
  ud2
  .size vorn_fiber_trampoline, .-vorn_fiber_trampoline
)");

namespace vorn_layer {

void fiber_switch(void** save, void* to) { vorn_fiber_switch_asm(save, to); }

void* fiber_prepare(void* top, void (*entry)(void*), void* arg) {
  // After the final ret the trampoline runs with rsp = top (16-byte aligned), so
  // its call enters entry with the alignment the ABI expects.
  uint64_t* sp = static_cast<uint64_t*>(top);
  *--sp = (uint64_t)&vorn_fiber_trampoline;  // return address of the switch
  *--sp = 0;                                 // rbp
  *--sp = 0;                                 // rbx
  *--sp = (uint64_t)arg;                     // r12
  *--sp = (uint64_t)entry;                   // r13
  *--sp = 0;                                 // r14
  *--sp = 0;                                 // r15
  *--sp = (uint64_t)0x037F << 32 | 0x1F80;   // x87 control word, mxcsr: the defaults
  return sp;
}

}  // namespace vorn_layer

#elif defined(__aarch64__) && !defined(VORN_FIBER_UCONTEXT)

extern "C" void vorn_fiber_switch_asm(void** save, void* to);
extern "C" void vorn_fiber_trampoline();

// Frame of 176 bytes: x19-x28, x29, x30 (lr), d8-d15, fpcr. As on x86-64, the control
// register is written only when the contexts' values differ: a write to it synchronises
// the pipeline on many cores, and it rarely differs.
asm(R"(
  .text
  .globl vorn_fiber_switch_asm
  .type vorn_fiber_switch_asm, %function
  .p2align 4
vorn_fiber_switch_asm:
  sub sp, sp, #176
  stp x19, x20, [sp, #0]
  stp x21, x22, [sp, #16]
  stp x23, x24, [sp, #32]
  stp x25, x26, [sp, #48]
  stp x27, x28, [sp, #64]
  stp x29, x30, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  mrs x10, fpcr
  str x10, [sp, #160]
  mov x9, sp
  str x9, [x0]
  mov sp, x1
  ldr x9, [sp, #160]
  cmp x9, x10
  b.eq 1f
  msr fpcr, x9
1:
  ldp x19, x20, [sp, #0]
  ldp x21, x22, [sp, #16]
  ldp x23, x24, [sp, #32]
  ldp x25, x26, [sp, #48]
  ldp x27, x28, [sp, #64]
  ldp x29, x30, [sp, #80]
  ldp d8, d9, [sp, #96]
  ldp d10, d11, [sp, #112]
  ldp d12, d13, [sp, #128]
  ldp d14, d15, [sp, #144]
  add sp, sp, #176
  ret
  .size vorn_fiber_switch_asm, .-vorn_fiber_switch_asm

  .globl vorn_fiber_trampoline
  .type vorn_fiber_trampoline, %function
  .p2align 4
vorn_fiber_trampoline:
  mov x0, x19
  blr x20
  brk #0
  .size vorn_fiber_trampoline, .-vorn_fiber_trampoline
)");

namespace vorn_layer {

void fiber_switch(void** save, void* to) { vorn_fiber_switch_asm(save, to); }

void* fiber_prepare(void* top, void (*entry)(void*), void* arg) {
  uint64_t* sp = static_cast<uint64_t*>(top) - 22;  // 176 bytes
  for (int i = 0; i < 22; i++) sp[i] = 0;
  sp[0] = (uint64_t)arg;                      // x19
  sp[1] = (uint64_t)entry;                    // x20
  sp[11] = (uint64_t)&vorn_fiber_trampoline;  // x30: where the switch returns to
  return sp;
}

}  // namespace vorn_layer

#else

#include <ucontext.h>

#include <cfenv>

namespace vorn_layer {

namespace {
// Every fresh context of a worker starts the same entry with the same argument
// (the block being run), so one pending pair per thread suffices.
thread_local void (*pending_entry)(void*);
thread_local void* pending_arg;
// getcontext captured the preparer's floating-point state; a fresh thread starts from the default.
void ucontext_start() {
  std::fesetenv(FE_DFL_ENV);
  pending_entry(pending_arg);
}
}  // namespace

// The suspended context's ucontext lives in the frame of this call, which stays
// on its stack until the context is resumed.
void fiber_switch(void** save, void* to) {
  ucontext_t here;
  *save = &here;
  swapcontext(&here, static_cast<ucontext_t*>(to));
}

void* fiber_prepare(void* top, void (*entry)(void*), void* arg) {
  char* t = static_cast<char*>(top);
  ucontext_t* uc = reinterpret_cast<ucontext_t*>(((uintptr_t)(t - sizeof(ucontext_t))) & ~(uintptr_t)63);
  getcontext(uc);
  uc->uc_stack.ss_sp = t - 65536;  // the caller's stacks are larger than this
  uc->uc_stack.ss_size = (char*)uc - (t - 65536);
  uc->uc_link = nullptr;
  pending_entry = entry;
  pending_arg = arg;
  makecontext(uc, ucontext_start, 0);
  return uc;
}

}  // namespace vorn_layer

#endif
