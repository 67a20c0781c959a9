// The records of the executor, shared by its three parts: the blocks and their fibers
// (exec_block.cpp), the sharing of batches at the end of a grid (exec_batch.cpp) and the
// pool of workers that runs a grid (exec_grid.cpp). Internal to the layer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "device/layer_batch.h"
#include "device/layer_exec.h"
#include "device/thread_order.h"

namespace vorn_layer {

// A batch that its executor shares out in chunks, at the end of a grid, with the workers
// that have no block left to run: a grid's last blocks would otherwise leave most
// workers idle for the time of a block. The chunks give the same results wherever
// they run. A helper computes on copies and writes the results back only if the owner
// has not taken the chunk back: on a loaded machine a helper may lose its CPU for a
// time slice, and the owner then computes the chunk itself rather than wait.
constexpr unsigned batch_chunk = 32;                 // entries; a multiple of every engine's lane group
constexpr unsigned max_chunks = 1024 / batch_chunk;  // a batch has an entry per thread at most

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

  ~executor_t();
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

// This OS thread's executor.
extern thread_local executor_t executor;

// One grid at a time; guards the pool, the thread order and the helpers' test control too.
extern std::mutex launch_mutex;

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

// A helper's entry costs a few transfers of cache lines between the cores (q, r, the
// entry), about a hundred nanoseconds; batches whose entries take less are not shared.
// (At 400 ns the 6-word kernels' batches went unshared and a stage's last blocks left
// most workers idle: a fifth to a quarter of those stages' time.)
constexpr int64_t share_min_entry_ns = 150;

// Runs block `block` of the job on the executor (exec_block.cpp).
void run_block(executor_t* ex, const job_t* job, uint64_t block);
// Runs the executor's pending batch, shared with idle workers where that pays; its
// threads may go on afterwards (exec_batch.cpp).
void flush_batch(executor_t* ex);
// Runs the given batch of at most max_chunks * batch_chunk entries the same way.
void run_batch(executor_t* ex, const batch_kind& kind, const batch_entry* entries, unsigned count);
// Computes a chunk of some executor's shared batch; false when there was none.
bool help_with_batches(const job_t* job);

}  // namespace vorn_layer
