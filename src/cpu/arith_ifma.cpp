// The batch engine on AVX-512 IFMA: the engine's arithmetic (ifma_arith.h) and the
// shared driver (lane_driver.h) over the instructions (ifma_ops.h). Montgomery squaring
// with lazy reduction; the last step out of Montgomery form leaves the residue fully
// reduced, the very number the other engines give. Only the functions marked with the
// target attribute use the instructions, so the program still runs on CPUs without them;
// the layer calls them only when the CPU has them.
#include "cpu/arith_ifma.h"

#include "cpu/batch_lanes.h"

#if VORN_HAVE_IFMA_ENGINE
// Included before the region, so that nothing of theirs is compiled for the instructions.
#include <algorithm>
#include <cstdint>

#include "cpu/ifma_ops.h"
#include "cpu/target_region.h"

// The engine's logic for the instructions.
VORN_TARGET_REGION_BEGIN("avx512f,avx512ifma")
#include "cpu/ifma_arith.h"
#include "cpu/lane_driver.h"
VORN_TARGET_REGION_END

namespace vorn_cpu {
namespace {

using arith = ifma_arith<ifma_ops>;

struct ifma_group {
  template <int N, int F, int V>
  VORN_IFMA_TARGET __attribute__((flatten)) static void run(batch_lanes::lanes_t<ifma_ops::lanes, N, V>& g) {
    lane_driver::run_group<arith, N, F, V>(g);
  }
};

}  // namespace

bool ifma_supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

void ifma_run(batch_shape shape, const batch_entry* entries, unsigned count) {
  batch_lanes::run<lane_driver::engine<arith, ifma_group>>(shape, entries, count);
}

}  // namespace vorn_cpu

#else

namespace vorn_cpu {
bool ifma_supported() { return false; }
void ifma_run(batch_shape, const batch_entry*, unsigned) {}
}  // namespace vorn_cpu

#endif
