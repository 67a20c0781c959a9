// The choice of the exponentiation engine: VORN_ARITH_PATH=words32|limbs64|avx2|ifma forces
// one that the CPU has (tests run every engine this way), anything else keeps the fastest.
#include "device/arith_path.h"

#include "device/arith_avx2.h"
#include "device/arith_batch.h"
#include "device/arith_ifma.h"
#include "device/forced_choice.h"
#include "device/layer_runtime.h"
#include "device/test_controls.h"

namespace vorn_layer {
namespace {

constexpr arith_path all_paths[] = {arith_path::words32, arith_path::limbs64, arith_path::avx2, arith_path::ifma};

// the widest SIMD engine the CPU has, 64-bit limbs everywhere else
arith_path fastest() {
  if (arith_path_available(arith_path::ifma)) return arith_path::ifma;
  if (arith_path_available(arith_path::avx2)) return arith_path::avx2;
  return arith_path::limbs64;
}

arith_path choose_path() {
  return forced_choice("VORN_ARITH_PATH", all_paths, fastest(), arith_path_name, arith_path_available,
                       "words32, limbs64 or an engine this CPU has (avx2, ifma)");
}

}  // namespace

arith_path arith_selected = choose_path();

const char* arith_path_name(arith_path path) {
  switch (path) {
    case arith_path::words32: return "words32";
    case arith_path::limbs64: return "limbs64";
    case arith_path::avx2: return "avx2";
    case arith_path::ifma: return "ifma";
  }
  return "?";
}

bool arith_path_available(arith_path path) {
  static const bool ifma = ifma_supported();
  static const bool avx2 = avx2_supported();
  if (path == arith_path::ifma) return ifma;
  if (path == arith_path::avx2) return avx2;
  return true;
}

void batch_run(batch_shape shape, const batch_entry* entries, unsigned count) {
  if (arith_selected == arith_path::avx2) return avx2_run(shape, entries, count);
  ifma_run(shape, entries, count);
}

}  // namespace vorn_layer

const char* vorn_arith_engine() { return vorn_layer::arith_path_name(vorn_layer::arith_selected); }

bool vorn_layer_set_arith_path(const char* name) {
  if (name == nullptr) {
    vorn_layer::arith_selected = vorn_layer::fastest();
    return true;
  }
  return vorn_layer::find_choice(name, vorn_layer::all_paths, vorn_layer::arith_path_name,
                                 vorn_layer::arith_path_available, &vorn_layer::arith_selected);
}
