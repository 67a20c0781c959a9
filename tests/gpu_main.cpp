// The main of the test programs in the CUDA build. Without a usable CUDA
// device they print one line and exit with status 0, so that a machine without
// a GPU builds them and runs them to that line; with a device they run every
// test on it.
#include <gtest/gtest.h>

#include <cstdio>

#include "device/gpu.h"

int main(int argc, char** argv) {
  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess || devices == 0) {
    std::printf("no CUDA device: skipped\n");
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
