// The IFMA and AVX2 engines' arithmetic and driver over the scalar model of the lane
// operations: the same templates as the real engines, other operations.
#include "cpu/arith_model.h"

#include "cpu/avx2_arith.h"
#include "cpu/batch_lanes.h"
#include "cpu/ifma_arith.h"
#include "cpu/lane_driver.h"
#include "cpu/lane_model.h"

namespace vorn_cpu {
namespace {

template <class A>
struct model_group {
  template <int N, int F, int V>
  __attribute__((flatten)) static void run(batch_lanes::lanes_t<A::ops::lanes, N, V>& g) {
    lane_driver::run_group<A, N, F, V>(g);
  }
};

template <class A>
using model_engine = lane_driver::engine<A, model_group<A>>;

}  // namespace

void ifma_model_run(batch_shape shape, const batch_entry* entries, unsigned count) {
  batch_lanes::run<model_engine<ifma_arith<ifma_model_ops>>>(shape, entries, count);
}

void avx2_model_run(batch_shape shape, const batch_entry* entries, unsigned count) {
  batch_lanes::run<model_engine<avx2_arith<avx2_model_ops>>>(shape, entries, count);
}

}  // namespace vorn_cpu
