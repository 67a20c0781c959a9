// The runtime calls of the CPU device layer: launch configuration errors,
// allocation failures (injected and real), version and property overrides,
// device selection, copies and the per-thread error state.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>
#include <string>
#include <thread>

#include "device/gpu.h"
#include "device/test_controls.h"

namespace {

// Calls the runtime API as an application would and uses the layer's controls to force conditions
// that the host would not produce by itself, such as a lower thread limit or a failing allocation.
// The kernel counts the threads that ran, which tells a refused launch from an executed one.
// Overrides, worker count and last error all persist between calls, so the fixture puts them back
// around each test. Within a test the order of error reads matters: cudaGetLastError clears what
// it returns, while cudaPeekAtLastError leaves it in place.
__global__ void count_kernel(unsigned* ran) { atomicAdd(ran, 1u); }

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    // An error recorded earlier on this host thread would otherwise be returned by the test's
    // first cudaGetLastError.
    vorn_layer_reset_overrides();
    (void)cudaGetLastError();
  }
  void TearDown() override {
    // Runs after a failed ASSERT as well, so neither overrides nor a changed worker count carry
    // over into the next test.
    vorn_layer_reset_overrides();
    vorn_layer_set_workers(0);
  }
};

// Each row breaks one limit, by the smallest step where the limit is a maximum: 41 * 25 * 1 is
// 1025 threads, 49153 is one byte too many, and 256 threads meet a maximum of 255.
TEST_F(Runtime, BadLaunchRunsNothingAndReportsOnce) {
  struct {
    const char* what;
    // Dimensions left out of a dim3 are 1, so dim3(4, 0) is 4 * 0 * 1, a grid of no blocks.
    dim3 grid, block;
    size_t shared;
    int max_threads;
  } cases[] = {
      {"0 blocks", dim3(0), dim3(256), 0, 1024},
      {"0 blocks in y", dim3(4, 0), dim3(256), 0, 1024},
      {"1025 threads", dim3(1), dim3(1025), 0, 1024},
      {"1025 threads over three dimensions", dim3(1), dim3(41, 25, 1), 0, 1024},
      {"0 threads", dim3(1), dim3(0), 0, 1024},
      {"more shared memory than a block has", dim3(1), dim3(256), 49153, 1024},
      {"more threads than the overridden maximum", dim3(2), dim3(256), 0, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vorn_layer_overrides o;
    o.max_threads_per_block = c.max_threads;
    vorn_layer_set_overrides(o);
    unsigned ran = 0;
    VORN_LAUNCH(count_kernel, c.grid, c.block, c.shared, &ran);
    EXPECT_EQ(ran, 0u);
    // The peek must not consume the error, the first get returns and clears it, and the second get
    // then finds success.
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

TEST_F(Runtime, LaunchAtTheLimitsRuns) {
  unsigned ran = 0;
  // 2 blocks of 1024 threads make 2048 increments; both the thread count and the 49152 shared
  // bytes are the largest values accepted, since one more of either is refused above.
  VORN_LAUNCH(count_kernel, 2, 1024, 49152, &ran);
  EXPECT_EQ(ran, 2048u);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Runtime, InjectedAllocationFailure) {
  for (bool device : {true, false}) {
    SCOPED_TRACE(device ? "device" : "host");
    // A setting of 2 lets two allocations through and fails the third; the fourth works again.
    vorn_layer_overrides o;
    (device ? o.fail_device_alloc_after : o.fail_host_alloc_after) = 2;
    vorn_layer_set_overrides(o);
    // Both lambdas hide which kind is under test, so one sequence of calls covers device and host
    // memory.
    auto alloc = [&](void** p) { return device ? cudaMalloc(p, 400) : cudaHostAlloc(p, 400, 0); };
    auto release = [&](void* p) { return device ? cudaFree(p) : cudaFreeHost(p); };
    void* p[4] = {};
    EXPECT_EQ(alloc(&p[0]), cudaSuccess);
    EXPECT_EQ(alloc(&p[1]), cudaSuccess);
    EXPECT_EQ(alloc(&p[2]), cudaErrorMemoryAllocation);
    EXPECT_EQ(p[2], nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(alloc(&p[3]), cudaSuccess);  // only the one allocation fails
    // The other kind is not affected.
    void* other = nullptr;
    EXPECT_EQ(device ? cudaHostAlloc(&other, 400, 0) : cudaMalloc(&other, 400), cudaSuccess);
    device ? cudaFreeHost(other) : cudaFree(other);
    // p[2] is still null after the injected failure, so this loop also relies on both free calls
    // accepting null.
    for (void* q : p) EXPECT_EQ(release(q), cudaSuccess);
  }
}

TEST_F(Runtime, HugeAllocationFailsCleanly) {
  // 2^50 bytes is more than a host can be expected to supply; the largest size_t would wrap to a
  // small number if any padding were added to it.
  const size_t huge[] = {(size_t)1 << 50, ~(size_t)0};
  for (size_t size : huge) {
    SCOPED_TRACE(size);
    // Starts as a non-null address, so the null check after cudaMalloc shows that the failing call
    // wrote the pointer.
    void* p = &p;
    EXPECT_EQ(cudaMalloc(&p, size), cudaErrorMemoryAllocation);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaHostAlloc(&p, size, 0), cudaErrorMemoryAllocation);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
  }
}

TEST_F(Runtime, FreeingNullSucceeds) {
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Runtime, VersionsAndPropertiesFollowOverrides) {
  int v = 0;
  EXPECT_EQ(cudaRuntimeGetVersion(&v), cudaSuccess);
  EXPECT_EQ(v, 10010);
  EXPECT_EQ(cudaDriverGetVersion(&v), cudaSuccess);
  EXPECT_EQ(v, 10010);
  // Driver and runtime get different values, and none equals its default, so swapped or ignored
  // fields would show.
  vorn_layer_overrides o;
  o.driver_version = 9020;
  o.runtime_version = 10020;
  o.cc_major = 1;
  o.cc_minor = 3;
  o.max_threads_per_block = 128;
  vorn_layer_set_overrides(o);
  cudaRuntimeGetVersion(&v);
  EXPECT_EQ(v, 10020);
  cudaDriverGetVersion(&v);
  EXPECT_EQ(v, 9020);
  cudaDeviceProp prop;
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  EXPECT_EQ(prop.major, 1);
  EXPECT_EQ(prop.minor, 3);
  EXPECT_EQ(prop.maxThreadsPerBlock, 128);
  // The properties are queried again after the reset and must return to the defaults, so an answer
  // kept from the overridden query would fail.
  vorn_layer_reset_overrides();
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  EXPECT_EQ(prop.major, 7);
  EXPECT_EQ(prop.minor, 5);
  EXPECT_EQ(prop.maxThreadsPerBlock, 1024);
  EXPECT_EQ(prop.sharedMemPerBlock, 49152u);
  // The clock rate depends on the host, so only a negative value is ruled out.
  EXPECT_GE(prop.clockRate, 0);
}

TEST_F(Runtime, DeviceIsTheCpuWithOneMultiprocessorPerWorker) {
  cpu_set_t set;
  // Process id 0 means the calling thread. The affinity mask counts the CPUs it may run on:
  // limited to 4 CPUs of a 16-CPU machine, the expected default is 4.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  struct {
    // A configured count of 0 selects the default, one worker for each CPU in the mask.
    int configured, expected;
  } cases[] = {{3, 3}, {1, 1}, {0, CPU_COUNT(&set)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    vorn_layer_set_workers(c.configured);
    EXPECT_EQ(vorn_layer_workers(), c.expected);
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_EQ(prop.multiProcessorCount, c.expected);
    EXPECT_EQ(std::string(prop.name), "CPU device layer (" + std::to_string(c.expected) + " worker threads)");
  }
}

TEST_F(Runtime, OnlyDeviceZeroExists) {
  EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  for (int device : {1, -1, 99}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(cudaSetDevice(device), cudaErrorInvalidDevice);
    // Reading the error here clears it, so the check after cudaGetDeviceProperties proves that
    // this second call records its own.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    cudaDeviceProp prop;
    EXPECT_EQ(cudaGetDeviceProperties(&prop, device), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  }
}

TEST_F(Runtime, ErrorTextsAreCudas) {
  struct {
    cudaError_t e;
    int code;
    const char* text;
  } cases[] = {
      {cudaSuccess, 0, "no error"},
      {cudaErrorInvalidValue, 1, "invalid argument"},
      {cudaErrorMemoryAllocation, 2, "out of memory"},
      {cudaErrorInvalidConfiguration, 9, "invalid configuration argument"},
      {cudaErrorInvalidDevice, 101, "invalid device ordinal"},
  };
  for (const auto& c : cases) {
    // The numeric values are pinned as well as the texts, because code that prints or stores an
    // error as an integer depends on them.
    EXPECT_EQ((int)c.e, c.code);
    EXPECT_STREQ(cudaGetErrorString(c.e), c.text);
  }
  EXPECT_STREQ(cudaGetErrorString((cudaError_t)12345), "unrecognized error code");
}

TEST_F(Runtime, LastErrorIsPerHostThread) {
  cudaSetDevice(5);
  // Starts with a value that neither thread should report, so success can only come from the read
  // in the other thread.
  cudaError_t seen_elsewhere = cudaErrorUnknown;
  // The join completes before the variable is read, so the two threads do not race on it.
  std::thread([&] { seen_elsewhere = cudaGetLastError(); }).join();
  EXPECT_EQ(seen_elsewhere, cudaSuccess);
  // The read in the other thread must not have cleared this thread's error.
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(Runtime, CopiesAndSet) {
  unsigned* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 400), cudaSuccess);
  unsigned h[100];
  for (unsigned i = 0; i < 100; i++) h[i] = i * 7;
  EXPECT_EQ(cudaMemcpy(d, h, 400, cudaMemcpyHostToDevice), cudaSuccess);
  // The size is in bytes, so 4 covers just the first unsigned; a count taken as elements would
  // also clear d[1] to d[3] and fail the loop below.
  EXPECT_EQ(cudaMemset(d, 0, 4), cudaSuccess);
  unsigned back[100];
  EXPECT_EQ(cudaMemcpy(back, d, 400, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[0], 0u);
  for (unsigned i = 1; i < 100; i++) EXPECT_EQ(back[i], i * 7);
  EXPECT_EQ(cudaMemcpy(back, d, 4, (cudaMemcpyKind)7), cudaErrorInvalidMemcpyDirection);
  EXPECT_EQ(cudaMemcpy(nullptr, d, 4, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  // The direction error from two lines up was never read; the later failure replaces it, so the
  // most recent error is reported.
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  cudaFree(d);
}

}  // namespace
