// The shared-memory write check of builds with VORN_RACE_CHECK: two threads
// that change the same shared byte between two barriers end the process with
// a report, in static and dynamic shared memory and in every thread order; what
// a GPU allows (own bytes, atomics, barriers in between) passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device/gpu.h"
#include "device/test_controls.h"

namespace {

// Threads 0 and 1 store different values to one shared word in the same interval.
__global__ void static_clash_kernel(unsigned* out) {
  __shared__ unsigned word;
  if (threadIdx.x < 2) word = 100 + threadIdx.x;
  __syncthreads();
  if (threadIdx.x == 0) out[blockIdx.x] = word;
}

__global__ void dynamic_clash_kernel(unsigned* out) {
  VORN_DYNAMIC_SHARED(unsigned char, bytes);
  if (threadIdx.x == 3 || threadIdx.x == 9) bytes[5] = (unsigned char)threadIdx.x;
  __syncthreads();
  if (threadIdx.x == 0) out[blockIdx.x] = bytes[5];
}

// Everything here is sound on a GPU: each thread's own 16-bit halves of shared
// words, atomics on one word from every thread, the same word written by
// different threads in different intervals, and threads that return early.
__global__ void sound_kernel(unsigned* out) {
  __shared__ unsigned short halves[64];
  __shared__ unsigned counter, word;
  VORN_DYNAMIC_SHARED(unsigned, dyn);
  const unsigned t = threadIdx.x;
  if (t == 0) counter = 0;
  halves[t] = (unsigned short)(t * 3);
  dyn[t] = t;
  __syncthreads();
  atomicAdd(&counter, 1u);
  atomicOr(&dyn[0], 1u << (t % 32));
  __syncthreads();
  for (unsigned r = 0; r < 4; r++) {
    if (t == r) word = r + 1;
    __syncthreads();
  }
  if (t >= 32) return;
  halves[t] = (unsigned short)(halves[t] + 1);
  __syncthreads();
  if (t == 0) out[blockIdx.x] = counter + word + halves[5];
}

class RaceCheck : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
#if !defined(VORN_RACE_CHECK)
    GTEST_SKIP() << "built without VORN_RACE_CHECK";
#endif
    const char* off = std::getenv("VORN_RACE_CHECK");
    if (off && std::string(off) == "0") GTEST_SKIP() << "VORN_RACE_CHECK=0 turns the check off";
    ASSERT_TRUE(vorn_layer_set_thread_order(GetParam()));
  }
  void TearDown() override { vorn_layer_set_thread_order(nullptr); }
};

TEST_P(RaceCheck, TwoThreadsChangingOneStaticSharedWordAreReported) {
  unsigned out[2];
  EXPECT_DEATH(VORN_LAUNCH(static_clash_kernel, 2, 64, 0, out),
               "device layer: threads [01] and [01] of block \\([01],0,0\\) both changed the byte at "
               "thread-local offset 0x[0-9a-f]+ .* between two barriers, neither with an atomic");
}

TEST_P(RaceCheck, TwoThreadsChangingOneDynamicSharedByteAreReported) {
  unsigned out[3];
  EXPECT_DEATH(VORN_LAUNCH(dynamic_clash_kernel, 3, 32, 64, out),
               "threads (3 and 9|9 and 3) of block \\([0-2],0,0\\) both changed byte 5 of dynamic shared memory");
}

TEST_P(RaceCheck, WhatAGpuAllowsPasses) {
  unsigned out[4] = {};
  VORN_LAUNCH(sound_kernel, 4, 64, 64 * 4, out);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  for (unsigned v : out) EXPECT_EQ(v, 64u + 4 + 5 * 3 + 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, RaceCheck, ::testing::Values("forward", "reverse", "shuffle:11"),
                         [](const auto& info) { return std::string(info.param).substr(0, 7); });

}  // namespace
