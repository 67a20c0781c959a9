// The thread order control of the CPU device layer: kernels that depend on the
// order on purpose see forward, reverse and seeded shuffles, the same on any
// number of workers; texts the layer does not know are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "device/gpu.h"
#include "device/test_controls.h"

namespace {

constexpr unsigned intervals = 3;

// Every thread takes a ticket in each of three barrier intervals: the tickets
// give the running order. Then each thread writes its index to the same word
// (global memory, which the shared-memory write check does not watch), so the
// last one to run wins: the race a GPU makes undefined and the order control
// exposes.
__global__ void ticket_kernel(unsigned* tickets, unsigned* last_writer) {
  __shared__ unsigned counter;
  const unsigned t = threadIdx.x, n = blockDim.x;
  if (t == 0) counter = 0;
  __syncthreads();
  for (unsigned i = 0; i < intervals; i++) {
    const unsigned ticket = atomicAdd(&counter, 1u);
    tickets[(blockIdx.x * intervals + i) * n + t] = ticket % n;
    __syncthreads();
  }
  last_writer[blockIdx.x] = t;
}

// Odd threads return after the first interval; the even ones go on meeting.
__global__ void leaving_ticket_kernel(unsigned* tickets) {
  __shared__ unsigned counter;
  const unsigned t = threadIdx.x, n = blockDim.x;
  if (t == 0) counter = 0;
  __syncthreads();
  for (unsigned i = 0; i < intervals; i++) {
    if (i == 1 && t % 2) return;
    tickets[(blockIdx.x * intervals + i) * n + t] = atomicAdd(&counter, 1u);
    __syncthreads();
    if (t == 0) counter = 0;
    __syncthreads();
  }
}

struct run_t {
  std::vector<unsigned> tickets, last_writer;
};

run_t run_tickets(const char* order, unsigned blocks, unsigned threads, int workers) {
  EXPECT_TRUE(vorn_layer_set_thread_order(order)) << order;
  vorn_layer_set_workers(workers);
  run_t r{std::vector<unsigned>(blocks * intervals * threads, ~0u), std::vector<unsigned>(blocks, ~0u)};
  VORN_LAUNCH(ticket_kernel, blocks, threads, 0, r.tickets.data(), r.last_writer.data());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  vorn_layer_set_workers(0);
  vorn_layer_set_thread_order(nullptr);
  return r;
}

// The tickets of one block and interval, by thread.
std::vector<unsigned> interval_of(const run_t& r, unsigned threads, unsigned block, unsigned interval) {
  const auto first = r.tickets.begin() + (block * intervals + interval) * threads;
  return std::vector<unsigned>(first, first + threads);
}

TEST(ThreadOrder, ForwardAndReverseRunThreadsByIndex) {
  constexpr unsigned blocks = 4, threads = 256;
  const run_t forward = run_tickets("forward", blocks, threads, 0);
  const run_t reverse = run_tickets("reverse", blocks, threads, 0);
  for (unsigned b = 0; b < blocks; b++) {
    for (unsigned i = 0; i < intervals; i++) {
      const std::vector<unsigned> f = interval_of(forward, threads, b, i), v = interval_of(reverse, threads, b, i);
      for (unsigned t = 0; t < threads; t++) {
        ASSERT_EQ(f[t], t) << "block " << b << " interval " << i;
        ASSERT_EQ(v[t], threads - 1 - t) << "block " << b << " interval " << i;
      }
    }
    // The deliberate race ends differently: the order control shows it.
    EXPECT_EQ(forward.last_writer[b], threads - 1);
    EXPECT_EQ(reverse.last_writer[b], 0u);
  }
}

TEST(ThreadOrder, ShuffleDrawsAPermutationPerBlockAndIntervalFromTheSeed) {
  constexpr unsigned blocks = 6, threads = 128;
  const run_t a = run_tickets("shuffle:12345", blocks, threads, 1);
  const run_t again = run_tickets("shuffle:12345", blocks, threads, 4);
  const run_t other = run_tickets("shuffle:12346", blocks, threads, 0);
  // The same seed gives the same orders whichever worker runs which block.
  EXPECT_EQ(a.tickets, again.tickets);
  EXPECT_EQ(a.last_writer, again.last_writer);
  EXPECT_NE(a.tickets, other.tickets);
  std::vector<std::vector<unsigned>> seen;
  std::vector<unsigned> identity(threads);
  std::iota(identity.begin(), identity.end(), 0u);
  for (unsigned b = 0; b < blocks; b++)
    for (unsigned i = 0; i < intervals; i++) {
      std::vector<unsigned> order = interval_of(a, threads, b, i);
      std::vector<unsigned> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted, identity) << "block " << b << " interval " << i << ": not a permutation";
      seen.push_back(order);
    }
  // Every block and interval has an order of its own (equal ones are a 1 in 128! chance).
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), identity), seen.end());
}

TEST(ThreadOrder, ThreadsThatReturnLeaveEveryOrder) {
  constexpr unsigned blocks = 3, threads = 64;
  for (const char* order : {"forward", "reverse", "shuffle:7"}) {
    SCOPED_TRACE(order);
    ASSERT_TRUE(vorn_layer_set_thread_order(order));
    std::vector<unsigned> tickets(blocks * intervals * threads, ~0u);
    VORN_LAUNCH(leaving_ticket_kernel, blocks, threads, 0, tickets.data());
    vorn_layer_set_thread_order(nullptr);
    for (unsigned b = 0; b < blocks; b++)
      for (unsigned i = 0; i < intervals; i++) {
        std::vector<unsigned> got;
        for (unsigned t = 0; t < threads; t++) {
          const unsigned v = tickets[(b * intervals + i) * threads + t];
          if (i > 0 && t % 2) {
            ASSERT_EQ(v, ~0u) << "a returned thread ran again";
          } else {
            got.push_back(v);
          }
        }
        std::sort(got.begin(), got.end());
        for (unsigned j = 0; j < got.size(); j++) ASSERT_EQ(got[j], j) << "block " << b << " interval " << i;
      }
  }
}

TEST(ThreadOrder, TextsOutsideTheThreeFormsAreRefused) {
  for (const char* bad : {"", "Forward", "backward", "reverse ", "shuffle", "shuffle:", "shuffle:-1", "shuffle:+1",
                          "shuffle: 1", "shuffle:1x", "shuffle:0x10", "shuffle:18446744073709551616"}) {
    EXPECT_FALSE(vorn_layer_set_thread_order(bad)) << '"' << bad << '"';
  }
  // A refused text leaves the order as it was.
  ASSERT_TRUE(vorn_layer_set_thread_order("reverse"));
  EXPECT_FALSE(vorn_layer_set_thread_order("sideways"));
  EXPECT_STREQ(vorn_device_thread_order(), "reverse");
  for (const char* good : {"forward", "shuffle:0", "shuffle:18446744073709551615", "shuffle:007"}) {
    EXPECT_TRUE(vorn_layer_set_thread_order(good)) << good;
  }
  EXPECT_STREQ(vorn_device_thread_order(), "shuffle:7");
  vorn_layer_set_thread_order(nullptr);
}

TEST(ThreadOrderDeathTest, UnknownEnvironmentValueEndsTheProcessWithItsMessage) {
  EXPECT_EXIT(
      {
        setenv("VORN_THREAD_ORDER", "sideways", 1);
        vorn_layer_set_thread_order(nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "ERROR: VORN_THREAD_ORDER is \"sideways\"; it must be forward, reverse or shuffle:SEED");
}

}  // namespace
