// The execution model of the CPU device layer: barriers, the index variables in
// every thread, per-block __shared__ storage, dynamic shared memory and atomics
// across blocks, on one worker and on several.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "device/block_scan.h"
#include "device/gpu.h"
#include "device/test_controls.h"

namespace {

// Each thread writes its slot, then after a barrier reads a neighbour's slot;
// repeated `rounds` times with a fresh value each round.
__global__ void neighbour_kernel(unsigned* out, unsigned rounds) {
  __shared__ unsigned slot[1024];
  const unsigned t = threadIdx.x, n = blockDim.x;
  unsigned sum = 0;
  for (unsigned r = 0; r < rounds; r++) {
    slot[t] = t * 1000 + r + blockIdx.x;
    __syncthreads();
    sum += slot[(t + 1) % n];
    __syncthreads();
  }
  out[blockIdx.x * n + t] = sum;
}

// Threads above `stay` return at once; the others keep meeting at barriers.
__global__ void early_exit_kernel(unsigned* out, unsigned stay) {
  __shared__ unsigned slot[256];
  const unsigned t = threadIdx.x;
  if (t >= stay) return;
  for (unsigned r = 0; r < 3; r++) {
    slot[t] = t + r;
    __syncthreads();
    out[t] = slot[(t + 1) % stay];
    __syncthreads();
  }
}

// A block's record for barrier_then: the threads below `stay` (the others return at once)
// fill their slots, and the work after the barrier adds them up.
struct then_block_t {
  unsigned stay;
  unsigned slot[256];
  unsigned sum;
  unsigned calls;
};

void add_slots(void* p) {
  then_block_t* b = static_cast<then_block_t*>(p);
  unsigned sum = 0;
  for (unsigned i = 0; i < b->stay; i++) sum += b->slot[i];
  b->sum = sum;
  b->calls++;
}

__global__ void barrier_then_kernel(then_block_t* blocks, unsigned* out, unsigned rounds) {
  then_block_t& b = blocks[blockIdx.x];
  const unsigned t = threadIdx.x;
  if (t >= b.stay) return;
  for (unsigned r = 0; r < rounds; r++) {
    b.slot[t] = t * 7919u + r + blockIdx.x;
    vorn_layer::barrier_then(add_slots, &b);
    out[(blockIdx.x * blockDim.x + t) * rounds + r] = b.sum;
    __syncthreads();  // every thread has the sum before the slots change again
  }
}

// The block's running totals of 16-bit counts that wrap: each thread reads its own and
// its neighbour's.
__global__ void running_totals_kernel(unsigned* out) {
  __shared__ unsigned short totals[256];
  const unsigned t = threadIdx.x;
  totals[t] = (unsigned short)(t * 1021u + blockIdx.x * 77u);
  block_running_totals<256>(totals, t);
  out[(blockIdx.x * 256 + t) * 2] = totals[t];
  out[(blockIdx.x * 256 + t) * 2 + 1] = totals[(t + 1) % 256];
}

__global__ void index_kernel(uint3* tid, uint3* bid, dim3* bdim, dim3* gdim) {
  const unsigned threads = blockDim.x * blockDim.y * blockDim.z;
  const unsigned block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  __syncthreads();  // the indices must survive a switch
  const unsigned i = block * threads + thread;
  tid[i] = threadIdx;
  bid[i] = blockIdx;
  bdim[i] = blockDim;
  gdim[i] = gridDim;
}

// Every block fills its __shared__ array with its own index, meets a barrier
// and checks nothing else wrote into it.
__global__ void shared_isolation_kernel(unsigned* bad) {
  __shared__ unsigned mine[256];
  for (int r = 0; r < 20; r++) {
    mine[threadIdx.x] = blockIdx.x;
    __syncthreads();
    for (unsigned i = 0; i < 256; i++)
      if (mine[i] != blockIdx.x) atomicAdd(bad, 1u);
    __syncthreads();
  }
}

__global__ void dynamic_shared_kernel(unsigned* out, unsigned words) {
  VORN_DYNAMIC_SHARED(unsigned, buf);
  for (unsigned i = threadIdx.x; i < words; i += blockDim.x) buf[i] = i ^ blockIdx.x;
  __syncthreads();
  unsigned sum = 0;
  for (unsigned i = 0; i < words; i++) sum += buf[i] ^ blockIdx.x;
  out[blockIdx.x * blockDim.x + threadIdx.x] = sum;
}

__global__ void atomics_kernel(unsigned* counters, int* signed_sum) {
  atomicAdd(&counters[0], 1u);
  atomicInc(&counters[1], 9999u);
  atomicOr(&counters[2], 1u << (blockIdx.x % 32));
  atomicAnd(&counters[3], ~(1u << (threadIdx.x % 32)));
  atomicExch(&counters[4], 7u);
  atomicAdd(signed_sum, (threadIdx.x % 2) ? -3 : 1);
}

// A 16-byte aligned local lands on a 16-byte boundary only if the thread's stack
// is aligned as the ABI requires (the compiler does not realign for 16 bytes).
__attribute__((noinline)) unsigned misaligned_local() {
  alignas(16) volatile unsigned char local[16];
  local[0] = 1;
  const volatile unsigned char* p = local;
  asm volatile("" : "+r"(p));  // hide the address, or the compiler folds the test to 0
  return (unsigned)((uintptr_t)p % 16);
}

__global__ void alignment_kernel(unsigned* bad) {
  atomicAdd(bad, misaligned_local());
  __syncthreads();
  atomicAdd(bad, misaligned_local());
}

// Thread 0 switches to rounding toward zero; the floating-point control state
// belongs to each thread's context, so the others keep rounding to nearest, in
// the x87 control word (which fegetround reads) and in SSE arithmetic alike.
__global__ void rounding_mode_kernel(unsigned* bad) {
  if (threadIdx.x == 0) std::fesetround(FE_TOWARDZERO);
  __syncthreads();
  const bool zero = threadIdx.x == 0;
  volatile float one = 1.0f, three = 3.0f;
  const float third = one / three;
  unsigned third_bits;
  std::memcpy(&third_bits, &third, 4);
  if (std::fegetround() != (zero ? FE_TOWARDZERO : FE_TONEAREST)) atomicAdd(bad, 1u);
  if (third_bits != (zero ? 0x3EAAAAAAu : 0x3EAAAAABu)) atomicAdd(bad, 1u);
  __syncthreads();
  if (threadIdx.x == 0) std::fesetround(FE_TONEAREST);
}

// Integer and floating-point values that live across barriers survive every
// switch. The two loops are laid out so that GCC fills every callee-saved register
// with them, on x86-64 (six general ones) and on aarch64 (ten general, and eight
// floating-point ones, which the unrolled loop takes).
constexpr int live_values = 16;
__global__ void live_values_kernel(unsigned* bad) {
  double d[live_values];
  unsigned long long u[live_values];
  for (int i = 0; i < live_values; i++) {
    d[i] = threadIdx.x * 1.5 + i;
    u[i] = threadIdx.x * 7919ull + i;
  }
  for (int r = 0; r < 5; r++) {
    __syncthreads();
    for (int i = 0; i < live_values; i++) {
      if (u[i] != threadIdx.x * 7919ull + i + r) atomicAdd(bad, 1u);
      u[i] += 1;
    }
#pragma GCC unroll 16
    for (int i = 0; i < live_values; i++) {
      if (d[i] != threadIdx.x * 1.5 + i + r) atomicAdd(bad, 1u);
      d[i] += 1;
    }
  }
}

struct worker_case {
  int workers;
};

class Execution : public ::testing::TestWithParam<worker_case> {
 protected:
  void SetUp() override { vorn_layer_set_workers(GetParam().workers); }
  void TearDown() override { vorn_layer_set_workers(0); }
};

TEST_P(Execution, BarrierMakesWritesVisible) {
  struct {
    unsigned blocks, threads, rounds;
  } cases[] = {{1, 256, 5}, {7, 256, 3}, {3, 1024, 2}, {5, 33, 4}, {2, 2, 10}, {4, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks of " << c.threads << ", " << c.rounds << " rounds");
    std::vector<unsigned> out(c.blocks * c.threads, 0);
    VORN_LAUNCH(neighbour_kernel, c.blocks, c.threads, 0, out.data(), c.rounds);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (unsigned b = 0; b < c.blocks; b++)
      for (unsigned t = 0; t < c.threads; t++) {
        unsigned expect = 0;
        for (unsigned r = 0; r < c.rounds; r++) expect += ((t + 1) % c.threads) * 1000 + r + b;
        ASSERT_EQ(out[b * c.threads + t], expect) << "block " << b << " thread " << t;
      }
  }
}

TEST_P(Execution, ThreadsThatReturnNoLongerCountAtBarriers) {
  for (unsigned stay : {1u, 2u, 100u, 255u, 256u}) {
    SCOPED_TRACE(stay);
    std::vector<unsigned> out(256, 12345);
    VORN_LAUNCH(early_exit_kernel, 3, 256, 0, out.data(), stay);
    for (unsigned t = 0; t < 256; t++) EXPECT_EQ(out[t], t < stay ? (t + 1) % stay + 2 : 12345u) << t;
  }
}

// In every thread order: the work runs once per barrier, after every thread that stays has
// stored its slot and before any reads the sum, also in a block of one thread.
TEST_P(Execution, WorkAfterABarrierRunsOnceBetweenTheIntervals) {
  struct {
    unsigned threads, stay;
  } cases[] = {{256, 256}, {256, 100}, {256, 1}, {33, 2}, {1, 1}};
  constexpr unsigned blocks = 3, rounds = 3;
  for (const char* order : {"forward", "reverse", "shuffle:3"}) {
    ASSERT_TRUE(vorn_layer_set_thread_order(order));
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << order << ", " << c.stay << " of " << c.threads << " threads stay");
      std::vector<then_block_t> record(blocks, then_block_t{c.stay, {}, 0, 0});
      std::vector<unsigned> out(blocks * c.threads * rounds, 12345);
      VORN_LAUNCH(barrier_then_kernel, blocks, c.threads, 0, record.data(), out.data(), rounds);
      ASSERT_EQ(cudaGetLastError(), cudaSuccess);
      for (unsigned b = 0; b < blocks; b++) {
        EXPECT_EQ(record[b].calls, rounds) << "block " << b;
        for (unsigned t = 0; t < c.stay; t++)
          for (unsigned r = 0; r < rounds; r++) {
            unsigned want = 0;
            for (unsigned i = 0; i < c.stay; i++) want += i * 7919u + r + b;
            ASSERT_EQ(out[(b * c.threads + t) * rounds + r], want)
                << "block " << b << " thread " << t << " round " << r;
          }
      }
    }
  }
  ASSERT_TRUE(vorn_layer_set_thread_order(nullptr));
}

TEST_P(Execution, RunningTotalsOfABlockInEveryOrder) {
  constexpr unsigned blocks = 4;
  for (const char* order : {"forward", "reverse", "shuffle:5"}) {
    ASSERT_TRUE(vorn_layer_set_thread_order(order));
    SCOPED_TRACE(order);
    std::vector<unsigned> out(blocks * 256 * 2, 0);
    VORN_LAUNCH(running_totals_kernel, blocks, 256, 0, out.data());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (unsigned b = 0; b < blocks; b++) {
      std::vector<unsigned short> want(256);
      unsigned short sum = 0;
      for (unsigned t = 0; t < 256; t++) want[t] = sum = (unsigned short)(sum + t * 1021u + b * 77u);
      for (unsigned t = 0; t < 256; t++) {
        ASSERT_EQ(out[(b * 256 + t) * 2], want[t]) << "block " << b << " thread " << t;
        ASSERT_EQ(out[(b * 256 + t) * 2 + 1], want[(t + 1) % 256]) << "block " << b << " thread " << t;
      }
    }
  }
  ASSERT_TRUE(vorn_layer_set_thread_order(nullptr));
}

TEST_P(Execution, IndexVariablesInEveryThread) {
  struct {
    dim3 grid, block;
  } cases[] = {{dim3(3), dim3(256)}, {dim3(2, 3, 2), dim3(4, 3, 5)}, {dim3(1, 1, 3), dim3(1, 2, 1)}};
  for (const auto& c : cases) {
    const unsigned nb = c.grid.x * c.grid.y * c.grid.z, nt = c.block.x * c.block.y * c.block.z;
    SCOPED_TRACE(testing::Message() << nb << " blocks of " << nt);
    std::vector<uint3> tid(nb * nt), bid(nb * nt);
    std::vector<dim3> bdim(nb * nt), gdim(nb * nt);
    VORN_LAUNCH(index_kernel, c.grid, c.block, 0, tid.data(), bid.data(), bdim.data(), gdim.data());
    for (unsigned bz = 0, i = 0; bz < c.grid.z; bz++)
      for (unsigned by = 0; by < c.grid.y; by++)
        for (unsigned bx = 0; bx < c.grid.x; bx++)
          for (unsigned tz = 0; tz < c.block.z; tz++)
            for (unsigned ty = 0; ty < c.block.y; ty++)
              for (unsigned tx = 0; tx < c.block.x; tx++, i++) {
                ASSERT_TRUE(tid[i].x == tx && tid[i].y == ty && tid[i].z == tz) << i;
                ASSERT_TRUE(bid[i].x == bx && bid[i].y == by && bid[i].z == bz) << i;
                ASSERT_TRUE(bdim[i].x == c.block.x && bdim[i].y == c.block.y && bdim[i].z == c.block.z) << i;
                ASSERT_TRUE(gdim[i].x == c.grid.x && gdim[i].y == c.grid.y && gdim[i].z == c.grid.z) << i;
              }
  }
}

TEST_P(Execution, SharedStorageIsPerBlock) {
  unsigned bad = 0;
  VORN_LAUNCH(shared_isolation_kernel, 64, 256, 0, &bad);
  EXPECT_EQ(bad, 0u);
}

TEST_P(Execution, DynamicSharedMemoryHasTheLaunchSize) {
  for (unsigned words : {1u, 100u, 12288u}) {
    SCOPED_TRACE(words);
    std::vector<unsigned> out(5 * 64);
    VORN_LAUNCH(dynamic_shared_kernel, 5, 64, words * 4, out.data(), words);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const unsigned expect = words * (words - 1) / 2;
    for (unsigned v : out) ASSERT_EQ(v, expect);
  }
}

TEST_P(Execution, ThreadStacksKeepTheAbiAlignment) {
  unsigned bad = 0;
  VORN_LAUNCH(alignment_kernel, 4, 256, 0, &bad);
  EXPECT_EQ(bad, 0u);
}

TEST_P(Execution, FloatingPointControlStateIsPerThread) {
  unsigned bad = 0;
  VORN_LAUNCH(rounding_mode_kernel, 2, 64, 0, &bad);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_P(Execution, ValuesLiveAcrossBarriersSurvive) {
  unsigned bad = 0;
  VORN_LAUNCH(live_values_kernel, 3, 128, 0, &bad);
  EXPECT_EQ(bad, 0u);
}

TEST_P(Execution, AtomicsAcrossBlocks) {
  unsigned counters[5] = {0, 0, 0, 0xFFFFFFFFu, 0};
  int signed_sum = 0;
  VORN_LAUNCH(atomics_kernel, 4096, 64, 0, counters, &signed_sum);
  const unsigned total = 4096 * 64;
  EXPECT_EQ(counters[0], total);
  EXPECT_EQ(counters[1], total % 10000);  // wraps to 0 after 9999
  EXPECT_EQ(counters[2], 0xFFFFFFFFu);
  EXPECT_EQ(counters[3], 0u);
  EXPECT_EQ(counters[4], 7u);
  EXPECT_EQ(signed_sum, (int)(total / 2) * 1 - (int)(total / 2) * 3);
}

// Grids launched back to back from two host threads: each launch sees its own
// arguments and every block runs exactly once.
__global__ void add_block_kernel(unsigned* counts, unsigned value) {
  if (threadIdx.x == 0) atomicAdd(&counts[blockIdx.x], value);
}

TEST(ExecutionFromHostThreads, LaunchesOfSeveralHostThreadsDoNotMix) {
  vorn_layer_set_workers(0);
  constexpr unsigned blocks = 37, launches = 200;
  std::vector<unsigned> a(blocks, 0), b(blocks, 0);
  std::thread other([&] {
    for (unsigned i = 0; i < launches; i++) VORN_LAUNCH(add_block_kernel, blocks, 32, 0, b.data(), 3u);
  });
  for (unsigned i = 0; i < launches; i++) VORN_LAUNCH(add_block_kernel, blocks, 32, 0, a.data(), 1u);
  other.join();
  for (unsigned i = 0; i < blocks; i++) {
    EXPECT_EQ(a[i], launches) << i;
    EXPECT_EQ(b[i], 3 * launches) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, Execution, ::testing::Values(worker_case{1}, worker_case{4}, worker_case{0}),
                         [](const auto& info) {
                           return info.param.workers ? std::to_string(info.param.workers) + "_workers"
                                                     : std::string("all_workers");
                         });

}  // namespace
