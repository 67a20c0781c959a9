// Runs a grid: a persistent pool of workers (plus the launching host thread) takes its
// blocks from an atomic counter, then helps with the batches of the blocks still running;
// the worker count and the thread order (VORN_THREAD_ORDER) as the test controls set them.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/block_limits.h"
#include "device/executor.h"
#include "device/layer_runtime.h"
#include "device/test_controls.h"
#include "device/thread_order.h"

namespace vorn_layer {

std::mutex launch_mutex;

namespace {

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
