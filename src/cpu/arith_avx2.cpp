// The batch engine on AVX2: the engine's arithmetic (avx2_arith.h) and the shared driver
// (lane_driver.h) over the instructions (avx2_ops.h). Montgomery squaring with lazy
// reduction; the last step out of Montgomery form leaves the residue fully reduced, the
// very number the other engines give. Only the functions marked with the target
// attribute use the instructions, so the program still runs on CPUs without them; the
// layer calls them only when the CPU has them.
#include "cpu/arith_avx2.h"

#include "cpu/batch_lanes.h"

#if VORN_HAVE_AVX2_ENGINE
// Included before the region, so that nothing of theirs is compiled for the instructions.
#include <algorithm>
#include <cstdint>

#include "cpu/avx2_ops.h"
#include "cpu/target_region.h"

// The engine's logic for the instructions.
VORN_TARGET_REGION_BEGIN("avx2")
#include "cpu/avx2_arith.h"
#include "cpu/lane_driver.h"
VORN_TARGET_REGION_END

namespace vorn_cpu {
namespace {

using arith = avx2_arith<avx2_ops>;

struct avx2_group {
  template <int N, int F, int V>
  VORN_AVX2_TARGET __attribute__((flatten)) static void run(batch_lanes::lanes_t<avx2_ops::lanes, N, V>& g) {
    lane_driver::run_group<arith, N, F, V>(g);
  }
};

}  // namespace

bool avx2_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

void avx2_run(batch_shape shape, const batch_entry* entries, unsigned count) {
  batch_lanes::run<lane_driver::engine<arith, avx2_group>>(shape, entries, count);
}

}  // namespace vorn_cpu

#else

namespace vorn_cpu {
bool avx2_supported() { return false; }
void avx2_run(batch_shape, const batch_entry*, unsigned) {}
}  // namespace vorn_cpu

#endif
