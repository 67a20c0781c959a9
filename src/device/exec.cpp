// Runs grids on the CPU. A persistent pool of workers (plus the launching host
// thread) takes blocks from an atomic counter; each block's threads run as fibers
// on one worker and are suspended only at __syncthreads, which hands over to the
// next thread of the barrier interval in the chosen thread order (VORN_THREAD_ORDER).
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/block_limits.h"
#include "device/fiber.h"
#include "device/layer_batch.h"
#include "device/layer_exec.h"
#include "device/layer_runtime.h"
#include "device/race_check.h"
#include "device/test_controls.h"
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

namespace {

#if VORN_ASAN
constexpr size_t fiber_stack_bytes = 512 * 1024;  // sanitizer frames, and its error reports, are much larger
#else
constexpr size_t fiber_stack_bytes = 128 * 1024;
#endif
// Stack tops are staggered by multiples of 64 bytes up to this, so that the hot
// top frames of the fibers do not all fall into the same cache sets.
constexpr size_t stagger_bytes = 16384;

// A batch that its executor shares out in chunks, at the end of a grid, with the workers
// that have no block left to run: a grid's last blocks would otherwise leave most
// workers idle for the time of a block. The chunks give the same results wherever
// they run. A helper computes on copies and writes the results back only if the owner
// has not taken the chunk back: on a loaded machine a helper may lose its CPU for a
// time slice, and the owner then computes the chunk itself rather than wait.
constexpr unsigned batch_chunk = 32;                 // entries; a multiple of every engine's lane group
constexpr unsigned max_chunks = 1024 / batch_chunk;  // a batch has an entry per thread at most

// What a helper's chunk is doing, in the low bits of its word (the epoch above them).
enum chunk_phase : unsigned { copying, computing, writing, written, taken_back, phase_bits = 3 };

// The test control of the helpers (vorn_layer_set_batch_helpers), and what they did since.
enum class helper_mode : int { normal, taken_back, late };
std::atomic<helper_mode> helpers_mode{helper_mode::normal};
std::atomic<unsigned long long> helper_chunks_written{0}, helper_chunks_taken_back{0};

struct alignas(64) shared_batch_t {  // a line of its own: other workers poll it
  // epoch << 32 | chunks << 16 | next chunk to claim; a claim is a successful
  // increment of a state whose next chunk is below its chunks.
  std::atomic<uint64_t> state{0};
  std::atomic<uint64_t> chunk[max_chunks]{};  // epoch << phase_bits | phase
  // Written by the owner before it publishes an epoch, read after a claim.
  batch_kind kind{};
  const batch_entry* entries = nullptr;
  unsigned count = 0;
};

struct fiber_t {
  void* sp;        // saved context; null until the thread starts in this block
  unsigned stack;  // the stack slot the thread runs on
  uint3 tid;
};

struct job_t;

// The stacks and fiber records of one OS thread that runs blocks.
struct executor_t {
  char* region = nullptr;  // guard page + stack per fiber
  size_t region_bytes = 0;
  unsigned capacity = 0;
  std::vector<fiber_t> fibers;
  std::vector<unsigned> order;  // the threads of the running interval, in running order
  void* home_sp = nullptr;      // the executor's own context while its fibers run
  void* shared_buf = nullptr;
  size_t shared_size = 0;
  const void* home_bottom = nullptr;  // the executor's own stack, for AddressSanitizer
  size_t home_size = 0;
  // Computations handed to the layer and not yet run (all of one kind), and
  // the threads waiting for them or for results already written.
  std::vector<batch_entry> batch;
  batch_kind kind{};
  std::vector<unsigned> batch_waiters;
  // While a grid runs: its record, and this executor's record for sharing batches
  // (null when no other worker could help).
  const job_t* job = nullptr;
  shared_batch_t* share = nullptr;
  // The time per entry of the last batch this executor computed alone, and its kind.
  int64_t entry_ns = 0;
  batch_kind timed_kind{};

  ~executor_t() {
    if (region) munmap(region, region_bytes);
    std::free(shared_buf);
  }
};

// The grid being run. It lives in the pool, not on the launcher's stack, so that
// the launcher need not wait for helpers that wake up only after every block was
// taken: those find the job closed (or of another generation) and leave it alone.
struct job_t {
  kernel_entry entry;
  const void* closure;
  dim3 grid;
  dim3 block;
  size_t shared_bytes;
  uint64_t blocks;
  unsigned threads;
  thread_order_t order;
  std::atomic<uint64_t> next_block{0};
  std::atomic<uint64_t> finished_blocks{0};
  shared_batch_t* shares = nullptr;  // one per executor of the pool
  int share_count = 0;
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> open{false};
  std::atomic<int> active{0};  // helpers inside the job
};

// The block being run by this executor. order[0 ... count) is the running
// interval; order[pos] runs, and the threads before it that reached the barrier
// are already moved down to order[0 ... kept), which is the next interval.
struct block_run_t {
  executor_t* ex;
  kernel_entry entry;
  const void* closure;
  unsigned n;    // threads of the block
  unsigned cur;  // running thread
  unsigned live;
  unsigned* order;
  unsigned count;
  unsigned pos;
  unsigned kept;
  thread_order_t how;
  uint64_t block;  // linear index, which with the interval keys a shuffle
  uint64_t interval;
  void (*then)(void*) = nullptr;  // to run once the interval has ended (barrier_then)
  void* then_arg = nullptr;
};

constinit thread_local block_run_t* current_run = nullptr;
thread_local executor_t executor;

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

// How long a worker keeps looking for the next grid, and the launching thread
// for the last helper, before it sleeps. The class loop launches grids a few
// microseconds apart; a sleeping thread that is woken on a loaded machine may
// wait a whole time slice for a CPU, by which time the launching thread has run
// the grid alone, or the next grid could have started.
constexpr auto spin_before_sleep = std::chrono::microseconds(300);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Claims a chunk of the batch published in s; returns its index (and the epoch), or ~0u.
unsigned claim_chunk(shared_batch_t& s, uint64_t* epoch) {
  uint64_t v = s.state.load(std::memory_order_acquire);
  for (;;) {
    const unsigned chunks = (unsigned)(v >> 16) & 0xffff, next = (unsigned)v & 0xffff;
    if (next >= chunks) return ~0u;
    if (s.state.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      *epoch = v >> 32;
      return next;
    }
  }
}

unsigned chunk_size(const shared_batch_t& s, unsigned chunk) {
  const unsigned first = chunk * batch_chunk;
  return s.count - first < batch_chunk ? s.count - first : batch_chunk;
}

// Computes one chunk of another executor's batch on copies; false when there was none.
bool help_with(shared_batch_t& s) {
  uint64_t epoch;
  const unsigned c = claim_chunk(s, &epoch);
  if (c == ~0u) return false;
  const uint64_t tag = epoch << phase_bits;
  const unsigned n = chunk_size(s, c), words = (unsigned)s.kind.words;
  const batch_entry* theirs = s.entries + c * batch_chunk;
  unsigned q[batch_chunk][batch_max_words], r[batch_chunk][batch_max_words];
  batch_entry mine[batch_chunk];
  for (unsigned i = 0; i < n; i++) {
    for (unsigned w = 0; w < words; w++) q[i][w] = theirs[i].q[w];
    mine[i] = batch_entry{q[i], r[i], theirs[i].e};
  }
  const batch_kind kind = s.kind;
  uint64_t expected = tag | computing;
  s.chunk[c].store(expected, std::memory_order_release);
  const helper_mode mode = helpers_mode.load(std::memory_order_relaxed);
  if (mode == helper_mode::taken_back) {
    // as a helper that lost its CPU: the chunk stays unfinished until its owner takes it back
    // (or, should the owner not, for a second, after which the helper goes on as usual)
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (s.chunk[c].load(std::memory_order_acquire) == expected && std::chrono::steady_clock::now() < until)
      cpu_relax();
    if (s.chunk[c].load(std::memory_order_acquire) != expected) return true;
  }
  kind.run(kind, mine, n);
  if (mode == helper_mode::late) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!s.chunk[c].compare_exchange_strong(expected, tag | writing, std::memory_order_acq_rel)) return true;
  for (unsigned i = 0; i < n; i++)
    for (unsigned w = 0; w < words; w++) theirs[i].r[w] = r[i][w];
  s.chunk[c].store(tag | written, std::memory_order_release);
  helper_chunks_written.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Computes a chunk of some executor's shared batch; false when there was none.
bool help_with_batches(const job_t* job) {
  bool helped = false;
  for (int i = 0; i < job->share_count; i++) helped |= help_with(job->shares[i]);
  return helped;
}

// The batch in chunks that idle workers may take; returns when every result is written.
void share_batch(shared_batch_t& s, const batch_kind& kind, const batch_entry* entries, unsigned count) {
  const unsigned chunks = (count + batch_chunk - 1) / batch_chunk;
  const uint64_t epoch = (s.state.load(std::memory_order_relaxed) >> 32) + 1, tag = epoch << phase_bits;
  s.kind = kind;
  s.entries = entries;
  s.count = count;
  for (unsigned c = 0; c < chunks; c++) s.chunk[c].store(tag | copying, std::memory_order_relaxed);
  const auto start = std::chrono::steady_clock::now();
  s.state.store(epoch << 32 | (uint64_t)chunks << 16, std::memory_order_release);
  uint32_t own = 0;
  uint64_t e;
  for (unsigned c = claim_chunk(s, &e); c != ~0u; c = claim_chunk(s, &e)) {
    kind.run(kind, entries + c * batch_chunk, chunk_size(s, c));
    own |= 1u << c;
  }
  // The helpers' chunks: waited for about as long as two chunks of one's own take, then
  // taken back from a helper still computing. Copying and writing back are short.
  const auto now = std::chrono::steady_clock::now();
  const auto per_chunk = own ? (now - start) / std::popcount(own) : std::chrono::microseconds(20);
  const helper_mode mode = helpers_mode.load(std::memory_order_relaxed);
  const auto until = mode == helper_mode::taken_back ? now
                     : mode == helper_mode::late     ? std::chrono::steady_clock::time_point::max()
                                                     : now + 2 * per_chunk;
  for (unsigned c = 0; c < chunks; c++) {
    if (own & (1u << c)) continue;
    for (unsigned i = 0;; i++) {
      uint64_t v = s.chunk[c].load(std::memory_order_acquire);
      if (v == (tag | written)) break;
      if (v == (tag | computing) && i % 64 == 63 && std::chrono::steady_clock::now() > until &&
          s.chunk[c].compare_exchange_strong(v, tag | taken_back, std::memory_order_acq_rel)) {
        kind.run(kind, entries + c * batch_chunk, chunk_size(s, c));
        helper_chunks_taken_back.fetch_add(1, std::memory_order_relaxed);
        break;
      }
      cpu_relax();
    }
  }
}

// A helper's entry costs a few transfers of cache lines between the cores (q, r, the
// entry), about a hundred nanoseconds; batches whose entries take less are not shared.
// (At 400 ns the 6-word kernels' batches went unshared and a stage's last blocks left
// most workers idle: a fifth to a quarter of those stages' time.)
constexpr int64_t share_min_entry_ns = 150;

void flush_batch(executor_t* ex) {
  if (ex->batch.empty()) return;
  const unsigned count = (unsigned)ex->batch.size();
  // Shared only once every block is handed out (before that no worker is idle), and
  // only when the last batch of the kind took long enough per entry.
  if (ex->share && count > batch_chunk && ex->entry_ns >= share_min_entry_ns && ex->kind == ex->timed_kind &&
      ex->job->next_block.load(std::memory_order_relaxed) >= ex->job->blocks) {
    share_batch(*ex->share, ex->kind, ex->batch.data(), count);
  } else {
    const auto start = std::chrono::steady_clock::now();
    ex->kind.run(ex->kind, ex->batch.data(), count);
    ex->entry_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() / count;
    ex->timed_kind = ex->kind;
  }
  ex->batch.clear();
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

// ---- the grid and the pool ----

// `index` is the executor's place in the pool (its record for sharing batches).
void run_blocks(job_t* job, int index) {
  executor_t* ex = &executor;
  ex->job = job;
  ex->share = job->share_count > 1 ? &job->shares[index] : nullptr;
  if (job->shared_bytes != ex->shared_size || !ex->shared_buf) {
    // Exactly the launch's size, so AddressSanitizer sees accesses beyond it.
    std::free(ex->shared_buf);
    ex->shared_buf = std::malloc(job->shared_bytes ? job->shared_bytes : 1);
    ex->shared_size = job->shared_bytes;
  }
  dynamic_shared = job->shared_bytes ? ex->shared_buf : nullptr;
  block_dim = job->block;
  grid_dim = job->grid;
  const uint64_t gx = job->grid.x, gxy = gx * job->grid.y;
  for (;;) {
    const uint64_t b = job->next_block.fetch_add(1, std::memory_order_relaxed);
    if (b >= job->blocks) break;
    block_idx = uint3{(unsigned)(b % gx), (unsigned)((b / gx) % job->grid.y), (unsigned)(b / gxy)};
    run_block(ex, job, b);
    job->finished_blocks.fetch_add(1, std::memory_order_release);
  }
  // The blocks still running may share their batches: help them until the grid is done,
  // if this worker's own batches were costly enough to be shared (those of a grid are
  // alike), for as long as an idle worker looks for the next grid after the last chunk
  // found. Between polls the CPU is offered to other threads now and then: on a loaded
  // machine a worker still running a block may be waiting for one.
  if (ex->share && ex->entry_ns >= share_min_entry_ns) {
    auto until = std::chrono::steady_clock::now() + spin_before_sleep;
    for (unsigned idle = 1; job->finished_blocks.load(std::memory_order_acquire) < job->blocks; idle++) {
      if (help_with_batches(job)) {
        idle = 0;
        until = std::chrono::steady_clock::now() + spin_before_sleep;
      } else if (idle % 64 == 0) {
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::yield();
      } else {
        cpu_relax();
      }
    }
  }
  ex->job = nullptr;
  ex->share = nullptr;
}

struct slot_t {
  std::atomic<uint32_t> wake{0};
  std::atomic<uint64_t> generation{0};  // the job this wake-up is for
};

struct pool_t {
  int executors = 0;  // pool threads + the launching thread
  std::vector<std::thread> threads;
  std::vector<slot_t> slots;
  std::unique_ptr<shared_batch_t[]> shares;  // helpers' by their slot, the launcher's last
  std::atomic<bool> stop{false};
  job_t job;
};

std::mutex launch_mutex;  // one grid at a time; guards the pool and the thread order too
int configured_workers = 0;
pool_t* pool = nullptr;  // lives until the worker count changes

// The order of VORN_THREAD_ORDER (forward when unset or empty); a value the
// layer does not know ends the process before any grid runs in a wrong order.
thread_order_t order_from_environment() {
  thread_order_t order;
  const char* text = std::getenv("VORN_THREAD_ORDER");
  if (text && *text && !parse_thread_order(text, &order)) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "ERROR: VORN_THREAD_ORDER is \"%s\"; it must be forward, reverse or shuffle:SEED "
                 "(SEED a decimal number below 2^64)\n",
                 text);
    std::exit(1);
  }
  return order;
}

bool order_chosen = false;
thread_order_t chosen_order;
char chosen_order_text[32];

void set_order(const thread_order_t& order) {
  chosen_order = order;
  format_thread_order(order, chosen_order_text, sizeof chosen_order_text);
  order_chosen = true;
}

const thread_order_t& current_order() {
  if (!order_chosen) set_order(order_from_environment());
  return chosen_order;
}

int cpus_allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int)n : 1;
}

void wait_for_wake(slot_t& slot, uint32_t seen) {
  const auto until = std::chrono::steady_clock::now() + spin_before_sleep;
  for (unsigned i = 1; slot.wake.load(std::memory_order_acquire) == seen; i++) {
    cpu_relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
      slot.wake.wait(seen, std::memory_order_acquire);
      return;
    }
  }
}

void worker_loop(pool_t* p, int index) {
  slot_t& slot = p->slots[index];
  uint32_t seen = 0;
  for (;;) {
    wait_for_wake(slot, seen);
    seen = slot.wake.load(std::memory_order_acquire);
    if (p->stop.load(std::memory_order_acquire)) return;
    job_t& job = p->job;
    const uint64_t generation = slot.generation.load();
    job.active.fetch_add(1);
    // Sequentially consistent: a helper that enters after the launcher saw no
    // helper inside also sees the job closed.
    if (job.open.load() && job.generation.load() == generation) run_blocks(&job, index);
    if (job.active.fetch_sub(1) == 1) job.active.notify_one();
  }
}

void destroy_pool() {
  if (!pool) return;
  pool->stop.store(true, std::memory_order_release);
  for (auto& s : pool->slots) {
    s.wake.fetch_add(1, std::memory_order_release);
    s.wake.notify_one();
  }
  for (auto& t : pool->threads) t.join();
  delete pool;
  pool = nullptr;
}

pool_t* get_pool() {
  if (pool) return pool;
  pool = new pool_t;
  pool->executors = configured_workers > 0 ? configured_workers : cpus_allowed();
  const int threads = pool->executors - 1;
  pool->slots = std::vector<slot_t>(threads);
  pool->shares = std::make_unique<shared_batch_t[]>(pool->executors);
  pool->job.shares = pool->shares.get();
  pool->job.share_count = pool->executors;
  for (int i = 0; i < threads; i++) pool->threads.emplace_back(worker_loop, pool, i);
  return pool;
}

}  // namespace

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

void launch_grid(kernel_entry entry, const void* closure, dim3 grid, dim3 block, size_t shared_bytes) {
  const uint64_t threads = (uint64_t)block.x * block.y * block.z;
  const bool bad = grid.x == 0 || grid.y == 0 || grid.z == 0 || grid.x > 2147483647u || grid.y > 65535 ||
                   grid.z > 65535 || block.x == 0 || block.y == 0 || block.z == 0 || block.x > 1024 || block.y > 1024 ||
                   block.z > 64 || threads > 1024 || threads > (uint64_t)max_threads_per_block() ||
                   shared_bytes > shared_bytes_per_block;
  if (bad) {
    set_error(cudaErrorInvalidConfiguration);
    return;
  }
  std::lock_guard<std::mutex> lock(launch_mutex);
  pool_t* p = get_pool();
  job_t& job = p->job;
  job.entry = entry;
  job.closure = closure;
  job.grid = grid;
  job.block = block;
  job.shared_bytes = shared_bytes;
  job.blocks = (uint64_t)grid.x * grid.y * grid.z;
  job.threads = (unsigned)threads;
  job.order = current_order();
  job.next_block.store(0);
  job.finished_blocks.store(0);
  const uint64_t generation = job.generation.load() + 1;
  job.generation.store(generation);
  job.open.store(true);
  // The launching thread takes blocks too, so a grid of b blocks wakes at most b - 1 helpers.
  const uint64_t helpers = job.blocks - 1 < p->slots.size() ? job.blocks - 1 : p->slots.size();
  for (uint64_t i = 0; i < helpers; i++) {
    p->slots[i].generation.store(generation);
    p->slots[i].wake.fetch_add(1, std::memory_order_release);
    p->slots[i].wake.notify_one();
  }
  run_blocks(&job, p->executors - 1);
  // Every block is taken; wait only for the helpers still running one.
  job.open.store(false);
  // Briefly by looking, as the helpers do, then asleep.
  const auto until = std::chrono::steady_clock::now() + spin_before_sleep;
  for (unsigned i = 1; job.active.load() != 0; i++) {
    cpu_relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  for (int inside = job.active.load(); inside != 0; inside = job.active.load()) job.active.wait(inside);
}

}  // namespace vorn_layer

void vorn_layer_set_workers(int n) {
  std::lock_guard<std::mutex> lock(vorn_layer::launch_mutex);
  vorn_layer::destroy_pool();
  vorn_layer::configured_workers = n > 0 ? n : 0;
}

bool vorn_layer_set_batch_helpers(const char* mode) {
  using vorn_layer::helper_mode;
  helper_mode m;
  if (!mode || !*mode)
    m = helper_mode::normal;
  else if (std::strcmp(mode, "taken_back") == 0)
    m = helper_mode::taken_back;
  else if (std::strcmp(mode, "late") == 0)
    m = helper_mode::late;
  else
    return false;
  std::lock_guard<std::mutex> lock(vorn_layer::launch_mutex);
  vorn_layer::helpers_mode.store(m);
  vorn_layer::helper_chunks_written.store(0);
  vorn_layer::helper_chunks_taken_back.store(0);
  return true;
}

vorn_layer_helper_chunks vorn_layer_batch_helper_chunks() {
  return {vorn_layer::helper_chunks_written.load(), vorn_layer::helper_chunks_taken_back.load()};
}

int vorn_layer_workers() {
  std::lock_guard<std::mutex> lock(vorn_layer::launch_mutex);
  return vorn_layer::get_pool()->executors;
}

bool vorn_layer_set_thread_order(const char* text) {
  std::lock_guard<std::mutex> lock(vorn_layer::launch_mutex);
  if (!text) {
    vorn_layer::set_order(vorn_layer::order_from_environment());
    return true;
  }
  vorn_layer::thread_order_t order;
  if (!vorn_layer::parse_thread_order(text, &order)) return false;
  vorn_layer::set_order(order);
  return true;
}

const char* vorn_device_thread_order() {
  std::lock_guard<std::mutex> lock(vorn_layer::launch_mutex);
  vorn_layer::current_order();
  return vorn_layer::chosen_order_text;
}
