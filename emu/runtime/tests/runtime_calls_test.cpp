// The runtime calls' documented errors: each failing call returns its error,
// which is the thread's last error until cudaGetLastError takes it (none of
// them is sticky); and what the successful calls do.
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "device_model.h"

namespace {

// Calls the runtime directly, without a kernel or a registered module, and checks return values,
// the last error and the bytes moved. The failure table runs each call against a fresh Device,
// whose constructor and destructor check the allocation and the free, so a failing call that
// damaged the allocation would show up there too. The last error is state that outlives a call, so
// a test that provokes one takes it before it ends; otherwise it would still be there for the next
// test. The other tests cover freeing, copying and what the device reports.
struct Device {
  void* p = nullptr;
  static constexpr size_t size = 64;
  Device() { EXPECT_EQ(cudaMalloc(&p, size), cudaSuccess); }
  ~Device() { EXPECT_EQ(cudaFree(p), cudaSuccess); }
  char* at(size_t offset) const { return static_cast<char*>(p) + offset; }
};

// run gets the live Device of its case, so a call can aim at real device memory or at an offset
// inside it.
struct Case {
  const char* call;
  std::function<cudaError_t(const Device&)> run;
  cudaError_t expected;
};

TEST(RuntimeCalls, FailuresReturnTheirErrorAndAreNotSticky) {
  // Static storage lets the lambdas below use the buffer without capturing it.
  static char host[256];
  // The ranges miss by little: 64 bytes from offset 8 end at 72, and from offset 1 at 65, in an
  // allocation of 64. The direction cases pair a valid size with a pointer on the wrong side, so
  // only the kind of memory can be the reason for the error.
  const Case cases[] = {
      {"cudaMalloc into null", [](const Device&) { return cudaMalloc(nullptr, 16); }, cudaErrorInvalidValue},
      {"cudaMalloc beyond the device's memory",
       [](const Device&) {
         void* p = nullptr;
         // One byte more than the whole device has, so it fails however little is in use.
         return cudaMalloc(&p, emu::device_model().global_memory + 1);
       },
       cudaErrorMemoryAllocation},
      {"cudaFree of host memory", [](const Device&) { return cudaFree(host); }, cudaErrorInvalidValue},
      {"cudaFree inside an allocation", [](const Device& d) { return cudaFree(d.at(8)); }, cudaErrorInvalidValue},
      {"cudaFreeHost of device memory", [](const Device& d) { return cudaFreeHost(d.p); }, cudaErrorInvalidValue},
      {"cudaHostAlloc with unknown flags",
       [](const Device&) {
         void* p = nullptr;
         return cudaHostAlloc(&p, 16, 0x100);
       },
       cudaErrorInvalidValue},
      {"cudaMemcpy past an allocation's end",
       [](const Device& d) { return cudaMemcpy(d.at(8), host, Device::size, cudaMemcpyHostToDevice); },
       cudaErrorInvalidValue},
      {"cudaMemcpy out of an allocation's end",
       [](const Device& d) { return cudaMemcpy(host, d.at(1), Device::size, cudaMemcpyDeviceToHost); },
       cudaErrorInvalidValue},
      {"cudaMemcpy host to device into host memory",
       [](const Device&) { return cudaMemcpy(host, host + 64, 16, cudaMemcpyHostToDevice); }, cudaErrorInvalidValue},
      {"cudaMemcpy device to host from host memory",
       [](const Device&) { return cudaMemcpy(host, host + 64, 16, cudaMemcpyDeviceToHost); }, cudaErrorInvalidValue},
      {"cudaMemcpy device to host the wrong way round",
       [](const Device& d) { return cudaMemcpy(d.p, host, 16, cudaMemcpyDeviceToHost); }, cudaErrorInvalidValue},
      {"cudaMemcpy device to device from host memory",
       [](const Device& d) { return cudaMemcpy(d.p, host, 16, cudaMemcpyDeviceToDevice); }, cudaErrorInvalidValue},
      {"cudaMemcpy host to host into device memory",
       [](const Device& d) { return cudaMemcpy(d.p, host, 16, cudaMemcpyHostToHost); }, cudaErrorInvalidValue},
      {"cudaMemcpy with an unknown direction",
       [](const Device& d) { return cudaMemcpy(d.p, host, 16, static_cast<cudaMemcpyKind>(7)); },
       cudaErrorInvalidMemcpyDirection},
      {"cudaMemcpy from null", [](const Device& d) { return cudaMemcpy(d.p, nullptr, 16, cudaMemcpyHostToDevice); },
       cudaErrorInvalidValue},
      {"cudaMemset past an allocation's end", [](const Device& d) { return cudaMemset(d.at(1), 0, Device::size); },
       cudaErrorInvalidValue},
      {"cudaMemset of host memory", [](const Device&) { return cudaMemset(host, 0, 16); }, cudaErrorInvalidValue},
      {"cudaSetDevice of a second device", [](const Device&) { return cudaSetDevice(1); }, cudaErrorInvalidDevice},
      {"cudaGetDeviceProperties of a second device",
       [](const Device&) {
         cudaDeviceProp p;
         return cudaGetDeviceProperties(&p, 1);
       },
       cudaErrorInvalidDevice},
      {"cudaGetDeviceProperties into null", [](const Device&) { return cudaGetDeviceProperties(nullptr, 0); },
       cudaErrorInvalidValue},
      {"cudaDeviceGetAttribute of a second device",
       [](const Device&) {
         int v = 0;
         return cudaDeviceGetAttribute(&v, cudaDevAttrClockRate, 1);
       },
       cudaErrorInvalidDevice},
      {"cudaSetDeviceFlags with unknown flags", [](const Device&) { return cudaSetDeviceFlags(0x1000); },
       cudaErrorInvalidValue},
      {"cudaDeviceSetCacheConfig out of range",
       [](const Device&) { return cudaDeviceSetCacheConfig(static_cast<cudaFuncCache>(9)); }, cudaErrorInvalidValue},
      {"cudaRuntimeGetVersion into null", [](const Device&) { return cudaRuntimeGetVersion(nullptr); },
       cudaErrorInvalidValue},
      {"cudaGetDeviceCount into null", [](const Device&) { return cudaGetDeviceCount(nullptr); },
       cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Made anew for each case and freed at the end of the iteration, after the error has been
    // taken.
    Device d;
    // Confirms that nothing is left over from the case before; otherwise the checks below could
    // see an older error.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(c.run(d), c.expected);
    // Peeking leaves the error in place, so the next line still finds it; that one takes it, and
    // the one after gets cudaSuccess.
    EXPECT_EQ(cudaPeekAtLastError(), c.expected);
    EXPECT_EQ(cudaGetLastError(), c.expected);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // The device still works.
    EXPECT_EQ(cudaMemset(d.p, 0, Device::size), cudaSuccess);
    // Besides the memset, a synchronise has to succeed, as a sticky error would make both fail.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
}

TEST(RuntimeCalls, FreeingTwiceFailsAndNullIsNoOperation) {
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 16), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
  // The address is no longer an allocation after the first free, so it is refused like any unknown
  // pointer.
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
  void* h = nullptr;
  ASSERT_EQ(cudaHostAlloc(&h, 16, cudaHostAllocDefault), cudaSuccess);
  // Host memory from cudaHostAlloc is refused here and stays allocated, which is why cudaFreeHost
  // on the next line succeeds.
  EXPECT_EQ(cudaFree(h), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(h), cudaErrorInvalidValue);
  (void)cudaGetLastError();
}

TEST(RuntimeCalls, CopiesAndMemsetMoveTheBytes) {
  std::vector<unsigned char> in(1000), out(1000, 0);
  // The value is cut to a byte, so index 36 gives 255 and index 37 gives 262 - 256 = 6.
  // Neighbouring bytes differ, so a copy shifted by a few bytes would not compare equal.
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<unsigned char>(i * 7 + 3);
  void *a = nullptr, *b = nullptr, *pinned = nullptr;
  ASSERT_EQ(cudaMalloc(&a, in.size()), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&b, in.size()), cudaSuccess);
  ASSERT_EQ(cudaHostAlloc(&pinned, in.size(), cudaHostAllocDefault), cudaSuccess);
  // Device allocations start on a 256-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 256, 0u);
  EXPECT_EQ(cudaMemcpy(a, in.data(), in.size(), cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(b, a, in.size(), cudaMemcpyDeviceToDevice), cudaSuccess);
  // No direction is given: the runtime has to tell from the pointers that b is device memory and
  // pinned is host memory.
  EXPECT_EQ(cudaMemcpy(pinned, b, in.size(), cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out.data(), pinned, in.size(), cudaMemcpyHostToHost), cudaSuccess);
  // The bytes went from in to a, b, pinned and out, so this one comparison covers four copies; out
  // began as zeros.
  EXPECT_EQ(out, in);
  // Sets bytes 10 to 29. The loop below expects 0x5C there and the old bytes on both sides, which
  // catches a fill that starts or ends one byte off.
  EXPECT_EQ(cudaMemset(static_cast<char*>(b) + 10, 0x5C, 20), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out.data(), b, in.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(out[i], i >= 10 && i < 30 ? 0x5C : in[i]) << i;
  // A copy of nothing succeeds whatever the pointers.
  EXPECT_EQ(cudaMemcpy(nullptr, nullptr, 0, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST(RuntimeCalls, DeviceReportsTheModelAndTheToolkitsVersions) {
  const emu::DeviceModel& m = emu::device_model();
  int count = 0, version = 0, clock = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  // There is one device, index 0, which is why index 1 is the invalid one in the failure table.
  EXPECT_EQ(count, 1);
  cudaDeviceProp p;
  ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
  EXPECT_STREQ(p.name, m.name);
  // Compares major and minor as one number: 7 and 5 would give 75.
  EXPECT_EQ(p.major * 10 + p.minor, m.major * 10 + m.minor);
  EXPECT_EQ(p.multiProcessorCount, m.multiprocessors);
  EXPECT_EQ(p.sharedMemPerBlock, m.shared_per_block);
  // The same limit that the launch tests probe with blocks of 1024 and 1025 threads.
  EXPECT_EQ(p.maxThreadsPerBlock, 1024);
  EXPECT_EQ(cudaDeviceGetAttribute(&clock, cudaDevAttrClockRate, 0), cudaSuccess);
  EXPECT_EQ(clock, m.clock_khz);
  EXPECT_EQ(cudaRuntimeGetVersion(&version), cudaSuccess);
  EXPECT_EQ(version, CUDART_VERSION);
  EXPECT_EQ(cudaDriverGetVersion(&version), cudaSuccess);
  // The driver reports the same version as the runtime, that of the toolkit's headers the test is
  // built with.
  EXPECT_EQ(version, CUDART_VERSION);
  EXPECT_STREQ(cudaGetErrorString(cudaErrorIllegalAddress), "an illegal memory access was encountered");
  // A code outside the enumeration still gets a string, not a null pointer.
  EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(12345)), "unrecognized error code");
}

}  // namespace
