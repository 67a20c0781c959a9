// A device allocation that fails while the sieve builds its tables ends the
// process with status 1, the status of a CUDA failure. The failure is injected through the device layer's
// test controls, so this test exists only in the default build.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device/test_controls.h"
#include "sieve_test_util.h"

namespace {

using namespace sieve_test;

TEST(CheckCudaErrors, FailedDeviceAllocationInTheBuildEndsWithStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        mystuff_t m = sieve_record(82486, 4 << 20);
        gpusieve_free(&m.sieve);
        vorn_layer_overrides o;
        o.fail_device_alloc_after = 2;  // bit array and pinfo succeed, rowinfo fails
        vorn_layer_set_overrides(o);
        gpusieve_init(&m.sieve, m.stage);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "CUDA Runtime API error");
}

}  // namespace
