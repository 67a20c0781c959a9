// Device memory is host memory, so AddressSanitizer catches a kernel that reads
// past its buffer. Only meaningful in a sanitizer build.
#include <gtest/gtest.h>

#include "device/gpu.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
__global__ void read_past_kernel(const unsigned* in, unsigned* out, unsigned n) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  out[0] += in[i == 0 ? n : i];  // thread 0 reads one element past the end
}

__global__ void dynamic_shared_past_kernel(unsigned* out, unsigned words) {
  VORN_DYNAMIC_SHARED(unsigned, buf);
  __syncthreads();
  if (threadIdx.x == 0) out[0] = buf[words];
}

void read_past_device_buffer() {
  unsigned* d = nullptr;
  unsigned* out = nullptr;
  cudaMalloc(&d, 64 * sizeof(unsigned));
  cudaMalloc(&out, sizeof(unsigned));
  VORN_LAUNCH(read_past_kernel, 1, 64, 0, d, out, 64u);
}

void read_past_dynamic_shared() {
  unsigned out = 0;
  VORN_LAUNCH(dynamic_shared_past_kernel, 1, 32, 100 * sizeof(unsigned), &out, 100u);
}

TEST(AddressSanitizerDeathTest, KernelReadingPastItsBufferIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(read_past_device_buffer(), "heap-buffer-overflow");
  EXPECT_DEATH(read_past_dynamic_shared(), "heap-buffer-overflow");
}
#else
TEST(AddressSanitizerDeathTest, KernelReadingPastItsBufferIsCaught) {
  GTEST_SKIP() << "needs a build with AddressSanitizer";
}
#endif

}  // namespace
