// User-level context switching for the threads of a block: a few instructions
// that save the callee-saved registers on the current stack and move to another
// stack. Threads of a block run as such fibers on one worker thread.
#pragma once

namespace vorn_layer {

// Suspends the running context (its handle goes to *save) and resumes `to`.
void fiber_switch(void** save, void* to);

// Prepares a context on the stack ending at `top` (16-byte aligned) that, when
// switched to, calls entry(arg). entry must never return; it leaves by switching.
void* fiber_prepare(void* top, void (*entry)(void*), void* arg);

}  // namespace vorn_layer
