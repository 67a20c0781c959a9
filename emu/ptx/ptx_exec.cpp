// Running a grid: blocks are taken by a few host threads in turn; in a block
// the warps run in a seeded order until each waits at the barrier or has
// exited, then the barrier releases them (synccheck: every thread must wait at
// the same bar.sync). The first fault of the grid's lowest faulting block stops
// the launch.
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "ptx_machine.h"
#include "ptx_profile.h"

namespace emu {

namespace {

// Runs a launch by sharing its blocks among host threads. Each worker borrows a Workspace from a
// pool, claims block numbers from an atomic counter and simulates one block at a time. Within a
// block, warps of 32 lanes run until they stop, and the barrier then either releases them for
// another round or ends the block. A fault is stored in its Block, copied to the launch under a
// mutex, and makes the workers stop claiming blocks. Register storage has one row of 32 lanes per
// slot.
std::size_t align16(std::size_t v) { return (v + 15) & ~(std::size_t)15; }

// Guards pool, which is shared by all launches in the process. A Workspace outside the pool
// belongs to one worker and needs no lock.
std::mutex pool_mutex;
std::vector<std::unique_ptr<Workspace>> pool;

std::unique_ptr<Workspace> take_workspace() {
  std::lock_guard<std::mutex> lock(pool_mutex);
  if (pool.empty()) return std::make_unique<Workspace>();
  auto ws = std::move(pool.back());
  pool.pop_back();
  return ws;
}
void give_workspace(std::unique_ptr<Workspace> ws) {
  std::lock_guard<std::mutex> lock(pool_mutex);
  pool.push_back(std::move(ws));
}

// The mangled name, and the C++ one beside it when it demangles.
std::string kernel_name(const std::string& mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  std::string name = mangled;
  if (status == 0 && plain) name.append(" (").append(plain).append(")");
  // The demangler allocates its result with malloc; on failure the pointer is null, which free
  // accepts.
  std::free(plain);
  return name;
}

std::string dim_name(unsigned x, unsigned y, unsigned z) {
  // Three 10-digit numbers, two commas, two brackets and the terminator take 35 bytes.
  char buf[40];
  std::snprintf(buf, sizeof buf, "(%u,%u,%u)", x, y, z);
  return buf;
}

// The cores this process may run on (taskset narrows them), not all of the machine's.
unsigned usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return (unsigned)CPU_COUNT(&set);
#endif
  return std::thread::hardware_concurrency();
}

unsigned host_threads(const Launch& launch, std::uint64_t blocks) {
  unsigned n = launch.host_threads;
  if (n == 0) {
    const char* env = std::getenv("VORN_EMU_THREADS");
    // Determined once per process, so a later change of affinity has no effect.
    static const unsigned cores = usable_cores();
    n = env && *env ? (unsigned)std::strtoul(env, nullptr, 10) : cores;
  }
  // Covers a variable that is 0 or not a number, and hardware_concurrency, which may return 0 when
  // it cannot tell.
  if (n == 0) n = 1;
  return (unsigned)std::min<std::uint64_t>(n, blocks);
}

void fill_rows(const Program& P, Block& b, Warp& w, unsigned nwarps) {
  const Launch& L = *b.launch;
  for (const auto& c : P.consts) std::fill_n(w.regs + (std::size_t)c.first * 32, 32, c.second);
  for (const auto& s : P.specials) {
    std::uint64_t* row = w.regs + (std::size_t)s.first * 32;
    for (unsigned l = 0; l < 32; l++) {
      // Threads are numbered with x fastest. In an 8x4x2 block, lane 5 of warp 1 is thread 37: x =
      // 37 % 8 = 5, y = 37 / 8 % 4 = 0, z = 37 / 32 = 1.
      unsigned t = w.index * 32 + l;
      std::uint64_t v = 0;
      switch (s.second) {
        case Special::TidX: v = t % L.block.x; break;
        case Special::TidY: v = t / L.block.x % L.block.y; break;
        case Special::TidZ: v = t / (L.block.x * L.block.y); break;
        case Special::NtidX: v = L.block.x; break;
        case Special::NtidY: v = L.block.y; break;
        case Special::NtidZ: v = L.block.z; break;
        case Special::CtaidX: v = b.ctaid.x; break;
        case Special::CtaidY: v = b.ctaid.y; break;
        case Special::CtaidZ: v = b.ctaid.z; break;
        case Special::NctaidX: v = L.grid.x; break;
        case Special::NctaidY: v = L.grid.y; break;
        case Special::NctaidZ: v = L.grid.z; break;
        case Special::LaneId: v = l; break;
        case Special::WarpId: v = w.index; break;
        case Special::NwarpId: v = nwarps; break;
        case Special::Clock: v = 0; break;
      }
      row[l] = v;
    }
  }
}

// The barrier's checks and release once every warp is stopped; false when the block is done.
bool release_barrier(Block& b, Workspace& ws) {
  int first_waiter = -1, first_exited = -1;
  std::uint32_t at = 0;
  for (Warp& w : b.warps) {
    for (unsigned l = 0; l < 32; l++) {
      // Lanes beyond the block's thread count are neither waiting nor exited and must not be
      // counted as either.
      if (!(w.valid >> l & 1)) continue;
      unsigned t = w.index * 32 + l;
      if (w.waiting >> l & 1) {
        if (first_waiter < 0) {
          first_waiter = (int)t;
          at = w.pc[l];
        } else if (w.pc[l] != at) {
          b.raise("synccheck", t, w.pc[l],
                  "thread waits at this bar.sync while thread " + b.thread_name((unsigned)first_waiter) +
                      " waits at the one of PTX line " + std::to_string(b.prog->code[at].line));
          return false;
        }
      } else if (first_exited < 0) {
        first_exited = (int)t;
      }
    }
  }
  // Nobody waits, so every thread has exited and the block is finished without a fault.
  if (first_waiter < 0) return false;
  if (first_exited >= 0) {
    b.raise("synccheck", (unsigned)first_waiter, at,
            "bar.sync that thread " + b.thread_name((unsigned)first_exited) + " never reaches (it exited)");
    return false;
  }
  for (Warp& w : b.warps) {
    // A waiting lane's pc still points at the bar.sync; without this step it would run into the
    // same barrier again.
    for (unsigned l = 0; l < 32; l++)
      if (w.waiting >> l & 1) w.pc[l]++;
    w.waiting = 0;
  }
  b.epoch = ++ws.generation;
  return true;
}

void run_block(Block& b, Workspace& ws) {
  const Program& P = *b.prog;
  // Rounds up, so 70 threads need 3 warps.
  const unsigned nwarps = (b.threads + 31) / 32;
  // These buffers only grow, so a reused workspace seldom allocates. They keep what earlier blocks
  // left in them; local memory alone is zeroed for each block.
  ws.regs.resize(std::max(ws.regs.size(), (std::size_t)nwarps * P.slots * 32));
  ws.preds.resize(std::max(ws.preds.size(), (std::size_t)nwarps * P.preds + 1));
  ws.shared.resize(std::max(ws.shared.size(), b.shared_size + 1));
  ws.shadow.resize(std::max(ws.shadow.size(), b.shared_size + 1));
  ws.local.assign((std::size_t)nwarps * 32 * P.local_size + 1, 0);
  // Taken after the resizing, which may move the storage.
  b.shared = ws.shared.data();
  b.shadow = ws.shadow.data();
  b.local = ws.local.data();
  // Both numbers come from the workspace's running counter, which is not reset between blocks, so
  // they differ from those of the blocks run in it before.
  b.block_gen = ++ws.generation;
  b.epoch = ++ws.generation;
  b.warps.assign(nwarps, Warp{});
  for (unsigned i = 0; i < nwarps; i++) {
    Warp& w = b.warps[i];
    w.index = i;
    w.regs = ws.regs.data() + (std::size_t)i * P.slots * 32;
    w.preds = ws.preds.data() + (std::size_t)i * P.preds;
    unsigned lanes = std::min(32u, b.threads - i * 32);
    // With 70 threads the last warp has 6 lanes and the mask 0x3f. A full warp is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    w.valid = lanes == 32 ? 0xffffffffu : (1u << lanes) - 1;
    fill_rows(P, b, w, nwarps);
  }
  std::vector<unsigned> order(nwarps);
  for (;;) {
    for (unsigned i = 0; i < nwarps; i++) order[i] = i;
    // A Fisher-Yates shuffle drawn from order_state. It is redone for each round between barriers,
    // and the same starting state gives the same orders.
    for (unsigned i = nwarps; i > 1; i--) std::swap(order[i - 1], order[mix64(b.order_state++) % i]);
    for (unsigned i : order)
      if (!run_warp(b, b.warps[i])) return;
    if (!release_barrier(b, ws)) return;
  }
}

}  // namespace

std::string Block::thread_name(unsigned t) const {
  const Dim3& d = launch->block;
  return dim_name(t % d.x, t / d.x % d.y, t / (d.x * d.y));
}

// Keeps the first fault of the block and drops later ones. The constant false lets a caller report
// and stop in one return statement.
bool Block::raise(const char* kind, unsigned thread, std::uint32_t pc, const std::string& what) {
  if (!fault) {
    fault = Fault{kind, std::string(kind) + " in kernel " + kernel_name(prog->name) + ", block " +
                            dim_name(ctaid.x, ctaid.y, ctaid.z) + ", thread " + thread_name(thread) + ", PTX line " +
                            std::to_string(prog->code[pc].line) + ": " + what};
  }
  return false;
}

std::optional<Fault> run_kernel(Module& module, const Launch& launch, GlobalMemory& memory) {
  auto prog = program_of(module, launch.kernel);
  if (!prog) return Fault{"unsupported", "no kernel " + std::string(launch.kernel) + " in the module"};
  if (!prog->unsupported.empty())
    return Fault{"unsupported", "kernel " + prog->name + ": instruction " + prog->unsupported + " is not supported"};
  // The extra byte keeps data() usable for a kernel without parameters.
  std::vector<std::uint8_t> params(prog->param_bytes + 1, 0);
  for (std::size_t i = 0; i < prog->param_sizes.size(); i++)
    std::memcpy(params.data() + prog->param_offsets[i], launch.args[i], prog->param_sizes[i]);

  // Multiplied in 64 bits, since a grid of 65536 by 65536 already exceeds 32.
  const std::uint64_t blocks = (std::uint64_t)launch.grid.x * launch.grid.y * launch.grid.z;
  const unsigned threads = launch.block.x * launch.block.y * launch.block.z;
  // An empty grid or block runs nothing and is no fault.
  if (blocks == 0 || threads == 0) return std::nullopt;
  const std::size_t shared_size = align16(prog->static_shared) + launch.dynamic_shared;
  const bool counting = profile_enabled();

  std::mutex fault_mutex;
  std::uint64_t fault_block = ~0ull;
  std::optional<Fault> fault;
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> stop{false};

  auto worker = [&]() {
    auto ws = take_workspace();
    // A pooled workspace may hold the counts of another program, so they are sized and zeroed for
    // this one.
    if (counting) ws->lane_counts.assign(prog->code.size(), 0);
    for (;;) {
      std::uint64_t id = next.fetch_add(1);
      // Relaxed order is enough, as stop only ends the loop early; the fault itself is protected
      // by the mutex and read after the joins.
      if (id >= blocks || stop.load(std::memory_order_relaxed)) break;
      Block b;
      b.prog = prog.get();
      b.module = &module;
      b.memory = &memory;
      b.launch = &launch;
      // In a 3x2x2 grid, block 7 is x = 7 % 3 = 1, y = 7 / 3 % 2 = 0, z = 7 / 6 = 1.
      b.ctaid = {(unsigned)(id % launch.grid.x), (unsigned)(id / launch.grid.x % launch.grid.y),
                 (unsigned)(id / ((std::uint64_t)launch.grid.x * launch.grid.y))};
      b.threads = threads;
      b.shared_size = shared_size;
      b.params = params.data();
      b.lane_counts = counting ? ws->lane_counts.data() : nullptr;
      // Depends on the seed and block number alone, so a block's warp order is the same whichever
      // host thread takes it.
      b.order_state = mix64(launch.seed ^ mix64(id + 0x9e3779b97f4a7c15ull));
      run_block(b, *ws);
      if (b.fault) {
        std::lock_guard<std::mutex> lock(fault_mutex);
        // Workers may finish out of order, so a fault from a lower block replaces one recorded
        // earlier.
        if (id < fault_block) {
          fault_block = id;
          fault = b.fault;
        }
        stop = true;
      }
    }
    if (counting) add_counts(*prog, ws->lane_counts, 0, 0);
    give_workspace(std::move(ws));
  };
  unsigned n = host_threads(launch, blocks);
  std::vector<std::thread> helpers;
  // Starts at 1 because the calling thread is a worker too: n = 4 creates three helpers.
  for (unsigned i = 1; i < n; i++) helpers.emplace_back(worker);
  worker();
  // The workers use this function's locals by reference, so all must be finished before fault is
  // read and the function returns.
  for (auto& t : helpers) t.join();
  if (counting) add_counts(*prog, {}, 1, blocks * threads);
  return fault;
}

}  // namespace emu
