// Runs the blocks of a grid on the CPU: each block's threads run as fibers on one
// worker and are suspended only at __syncthreads (or in a batch), which hands over to the
// next thread of the barrier interval in the chosen thread order (VORN_THREAD_ORDER).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/executor.h"
#include "device/fiber.h"
#include "device/layer_exec.h"
#include "device/race_check.h"
#include "device/thread_order.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define VORN_ASAN 1
#else
#define VORN_ASAN 0
#endif

namespace vorn_layer {

constinit thread_local uint3 thread_idx{};
constinit thread_local uint3 block_idx{};
constinit thread_local dim3 block_dim{};
constinit thread_local dim3 grid_dim{};
constinit thread_local void* dynamic_shared = nullptr;

thread_local executor_t executor;

executor_t::~executor_t() {
  if (region) munmap(region, region_bytes);
  std::free(shared_buf);
}

namespace {

#if VORN_ASAN
constexpr size_t fiber_stack_bytes = 512 * 1024;  // sanitizer frames, and its error reports, are much larger
#else
constexpr size_t fiber_stack_bytes = 128 * 1024;
#endif
// Stack tops are staggered by multiples of 64 bytes up to this, so that the hot
// top frames of the fibers do not all fall into the same cache sets.
constexpr size_t stagger_bytes = 16384;

constinit thread_local block_run_t* current_run = nullptr;

size_t page_bytes() {
  static const size_t p = (size_t)sysconf(_SC_PAGESIZE);
  return p;
}

size_t slot_bytes() { return page_bytes() + fiber_stack_bytes; }

char* stack_top(executor_t* ex, unsigned i) {
  const size_t stagger = ((size_t)i * 64) % stagger_bytes;
  return ex->region + (size_t)(i + 1) * slot_bytes() - stagger;
}

[[maybe_unused]] const void* stack_bottom(executor_t* ex, unsigned i) {
  return ex->region + (size_t)i * slot_bytes() + page_bytes();
}

void ensure_fibers(executor_t* ex, unsigned n) {
  if (n <= ex->capacity) return;
  if (!ex->region) {
    race_exempt(&executor, sizeof executor);
    // The pointer variable itself, not the run it points to.
    race_exempt(&current_run, sizeof current_run);  // NOLINT(bugprone-sizeof-expression)
  }
  unsigned cap = 256;
  while (cap < n) cap *= 2;
  if (ex->region) munmap(ex->region, ex->region_bytes);
  const size_t bytes = (size_t)cap * slot_bytes();
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "device layer: cannot map %zu bytes of fiber stacks\n", bytes);
    std::abort();
  }
  ex->region = static_cast<char*>(p);
  ex->region_bytes = bytes;
  // A guard page below every stack turns an overflow into a fault.
  for (unsigned i = 0; i < cap; i++) mprotect(ex->region + (size_t)i * slot_bytes(), page_bytes(), PROT_NONE);
  ex->capacity = cap;
  ex->fibers.resize(cap);
  ex->order.resize(cap);
  ex->batch.reserve(cap);
  ex->batch_waiters.reserve(cap);
}

// The work of barrier_then, between two intervals; its stores, in an interval of their own,
// clash with no thread's.
void run_then(block_run_t* r) {
  void (*fn)(void*) = r->then;
  r->then = nullptr;
  fn(r->then_arg);
  race_stretch_end(r->n);
  race_interval_end();
}

// The thread after the running one: it leaves the running interval, waiting at
// the barrier (`waits`) or gone for good.
unsigned advance(block_run_t* r, bool waits) {
  unsigned* o = r->order;
  if (waits) o[r->kept++] = o[r->pos];
  if (++r->pos == r->count) {
    executor_t* ex = r->ex;
    if (!ex->batch_waiters.empty()) {
      // Every other thread of the interval waits at the barrier or is gone: the batch
      // runs, and its threads go on in the same interval, in the order they came.
      flush_batch(ex);
      // (they were of this interval and are not kept: their number fits behind the kept)
      r->count = r->kept;
      for (unsigned w : ex->batch_waiters) o[r->count++] = w;
      r->pos = r->kept;
      ex->batch_waiters.clear();
      return r->cur = o[r->pos];
    }
    race_interval_end();
    if (r->then) run_then(r);
    r->count = r->kept;
    r->kept = 0;
    r->pos = 0;
    next_interval_order(r->how, r->block, ++r->interval, o, r->count);
  }
  return r->cur = o[r->pos];
}

void fiber_main(void* arg);

constexpr unsigned not_leaving = ~0u;

// Switches from the running context to thread `to` of the block (starting it if
// it has not run yet in this block), or to the executor when to == n.
// `leaving` is the stack slot of a context that will never be resumed, or not_leaving.
// Inlined: it is half of every barrier. (Under AddressSanitizer it keeps a frame of
// its own, below which it unpoisons a stack left for good.)
#if VORN_ASAN
__attribute__((noinline))
#else
__attribute__((always_inline)) inline
#endif
void jump(block_run_t* r, void** save, unsigned to, unsigned leaving) {
  executor_t* ex = r->ex;
  void* target;
  if (to == r->n) {
    target = ex->home_sp;
  } else {
    fiber_t& f = ex->fibers[to];
    if (!f.sp) [[unlikely]] {
      f.stack = to;
      f.sp = fiber_prepare(stack_top(ex, to), fiber_main, r);
    }
    target = f.sp;
  }
#if VORN_ASAN
  const void* bottom = ex->home_bottom;
  size_t size = ex->home_size;
  if (to != r->n) {
    const unsigned stack = ex->fibers[to].stack;
    bottom = stack_bottom(ex, stack);
    size = (size_t)(stack_top(ex, stack) - static_cast<const char*>(bottom));
  }
  void* fake_stack = nullptr;
  if (leaving != not_leaving) {
    // The frames on a stack left for good never return, so their redzones would
    // stay poisoned and trip the next thread that runs on this stack.
    char* here = static_cast<char*>(__builtin_frame_address(0)) - 1024;
    __asan_unpoison_memory_region(here, (size_t)(stack_top(ex, leaving) - here));
  }
  __sanitizer_start_switch_fiber(leaving != not_leaving ? nullptr : &fake_stack, bottom, size);
  fiber_switch(save, target);
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#else
  (void)leaving;
  fiber_switch(save, target);
#endif
}

void fiber_main(void* arg) {
  block_run_t* r = static_cast<block_run_t*>(arg);
#if VORN_ASAN
  const void* from_bottom = nullptr;
  size_t from_size = 0;
  __sanitizer_finish_switch_fiber(nullptr, &from_bottom, &from_size);
  // The first thread an executor ever starts is started from its own stack.
  if (!r->ex->home_bottom) {
    r->ex->home_bottom = from_bottom;
    r->ex->home_size = from_size;
  }
#endif
  fiber_t* f = r->ex->fibers.data();
  unsigned me = r->cur;
  const unsigned stack = f[me].stack;
  void* discard;
  for (;;) {
    thread_idx = f[me].tid;
    r->entry(r->closure);
    race_stretch_end(me);

    // The thread has returned: it no longer counts at barriers.
    if (--r->live == 0) jump(r, &discard, r->n, stack);
    const unsigned next = advance(r, false);
    if (f[next].sp) jump(r, &discard, next, stack);
    // The next thread has not started: it runs on this stack, which is free now,
    // so a block whose threads never wait runs on one stack, cache-warm.
    me = next;
    f[me].stack = stack;
    f[me].sp = &discard;  // started; the real context is saved if it ever waits
  }
}

}  // namespace

void run_block(executor_t* ex, const job_t* job, uint64_t block) {
  const unsigned n = job->threads;
  const dim3 bd = block_dim;
  block_run_t run{ex, job->entry, job->closure, n, 0, n, nullptr, n, 0, 0, job->order, block, 0};
  if (n == 1) {
    // A lone thread never waits at a barrier: run it on this stack.
    thread_idx = uint3{0, 0, 0};
    current_run = &run;
    run.entry(run.closure);
    current_run = nullptr;
    return;
  }
  ensure_fibers(ex, n);
  fiber_t* f = ex->fibers.data();
  uint3 tid{0, 0, 0};  // counted up rather than divided out: divisions cost more than the rest
  for (unsigned t = 0; t < n; t++) {
    f[t].sp = nullptr;
    f[t].tid = tid;
    if (++tid.x == bd.x) {
      tid.x = 0;
      if (++tid.y == bd.y) {
        tid.y = 0;
        tid.z++;
      }
    }
  }
  run.order = ex->order.data();
  first_interval_order(run.how, block, run.order, n);
  run.cur = run.order[0];
  race_block_begin(job->shared_bytes ? ex->shared_buf : nullptr, job->shared_bytes);
  current_run = &run;
  jump(&run, &ex->home_sp, run.cur, not_leaving);
  current_run = nullptr;
}

void barrier() {
  block_run_t* r = current_run;
  if (!r) return;
  const unsigned me = r->cur;
  if (r->live <= 1) {
    // Alone, the thread runs on; but the interval ends as for many.
    if (race_check && r->n > 1) {
      race_stretch_end(me);
      race_interval_end();
    }
    return;
  }
  race_stretch_end(me);
  const unsigned next = advance(r, true);
  if (next == me) return;  // a shuffle may open the next interval with this thread
  const uint3 my_idx = thread_idx;
  jump(r, &r->ex->fibers[me].sp, next, not_leaving);
  thread_idx = my_idx;
}

void barrier_then(void (*fn)(void*), void* arg) {
  block_run_t* r = current_run;
  if (r && r->live > 1) {
    r->then = fn;
    r->then_arg = arg;
    barrier();
    return;
  }
  barrier();
  if (!r) {
    fn(arg);
    return;
  }
  r->then = fn;
  r->then_arg = arg;
  if (race_check && r->n > 1)
    run_then(r);
  else {
    r->then = nullptr;
    fn(arg);
  }
}

void batch_call(const batch_kind& kind, const unsigned* q, unsigned e, unsigned* r) {
  const batch_entry entry{q, r, e};
  block_run_t* run = current_run;
  if (!run || run->live <= 1) {
    // outside a kernel, or no other thread to wait with
    kind.run(kind, &entry, 1);
    return;
  }
  executor_t* ex = run->ex;
  if (!(ex->kind == kind)) flush_batch(ex);
  ex->kind = kind;
  ex->batch.push_back(entry);
  const unsigned me = run->cur;
  ex->batch_waiters.push_back(me);
  race_stretch_end(me);
  const unsigned next = advance(run, false);
  if (next == me) return;  // the batch ran, and this thread goes on first
  const uint3 my_idx = thread_idx;
  jump(run, &ex->fibers[me].sp, next, not_leaving);
  thread_idx = my_idx;
}

void batch_run_all(const batch_kind& kind, const batch_entry* entries, unsigned count) {
  if (count == 0) return;
  block_run_t* run = current_run;
  if (!run) {
    kind.run(kind, entries, count);
    return;
  }
  run_batch(run->ex, kind, entries, count);
}

}  // namespace vorn_layer
