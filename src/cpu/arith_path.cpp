// The choice of the exponentiation engine: VORN_ARITH_PATH=words32|limbs64|avx2|ifma forces
// one that the CPU has, avx2_model|ifma_model an engine's logic over the scalar model of
// its instructions (tests run every engine this way), anything else keeps the fastest.
#include "cpu/arith_path.h"

#include "cpu/arith_avx2.h"
#include "cpu/arith_batch.h"
#include "cpu/arith_ifma.h"
#include "cpu/arith_model.h"
#include "cpu/cpu_controls.h"
#include "cpu/engines.h"
#include "cpu/forced_choice.h"

namespace vorn_cpu {
namespace {

// Both the environment variable and vorn_layer_set_arith_path look names up in this list, so a
// path left out of it cannot be chosen by name.
constexpr arith_path all_paths[] = {arith_path::words32, arith_path::limbs64,    arith_path::avx2,
                                    arith_path::ifma,    arith_path::avx2_model, arith_path::ifma_model};

// the widest SIMD engine the CPU has, 64-bit limbs everywhere else
arith_path fastest() {
  // The order decides: a CPU with both instruction sets gets IFMA's eight lanes per vector, not
  // AVX2's four.
  if (arith_path_available(arith_path::ifma)) return arith_path::ifma;
  if (arith_path_available(arith_path::avx2)) return arith_path::avx2;
  return arith_path::limbs64;
}

arith_path choose_path() {
  return forced_choice("VORN_ARITH_PATH", all_paths, fastest(), arith_path_name, arith_path_available,
                       "words32, limbs64, an engine this CPU has (avx2, ifma) or a model (avx2_model, ifma_model)");
}

}  // namespace

// Set during static initialisation; until then it is zero, which reads as words32.
arith_path arith_selected = choose_path();

const char* arith_path_name(arith_path path) {
  switch (path) {
    case arith_path::words32: return "words32";
    case arith_path::limbs64: return "limbs64";
    case arith_path::avx2: return "avx2";
    case arith_path::ifma: return "ifma";
    case arith_path::avx2_model: return "avx2_model";
    case arith_path::ifma_model: return "ifma_model";
  }
  return "?";
}

bool arith_path_available(arith_path path) {
  // Function-local statics, so the CPU is probed once, on the first call, which may come while
  // arith_selected is still being initialised.
  static const bool ifma = ifma_supported();
  static const bool avx2 = avx2_supported();
  if (path == arith_path::ifma) return ifma;
  if (path == arith_path::avx2) return avx2;
  // The scalar engines and both models need no special instructions.
  return true;
}

// Call only while arith_batched(arith_selected) holds: words32 and limbs64 have no case here and
// would fall through to the IFMA instructions.
void batch_run(batch_shape shape, const batch_entry* entries, unsigned count) {
  switch (arith_selected) {
    case arith_path::avx2: return avx2_run(shape, entries, count);
    case arith_path::avx2_model: return avx2_model_run(shape, entries, count);
    case arith_path::ifma_model: return ifma_model_run(shape, entries, count);
    default: return ifma_run(shape, entries, count);
  }
}

void batch_run_kind(const vorn_layer::batch_kind& kind, const batch_entry* entries, unsigned count) {
  batch_run(batch_shape{kind.words, kind.variant}, entries, count);
}

}  // namespace vorn_cpu

const char* vorn_arith_engine() { return vorn_cpu::arith_path_name(vorn_cpu::arith_selected); }

bool vorn_layer_set_arith_path(const char* name) {
  // Null goes back to the fastest engine, not to the start-up choice: after a start with
  // VORN_ARITH_PATH=limbs64 on a CPU with AVX2 but no IFMA, it selects avx2.
  if (name == nullptr) {
    vorn_cpu::arith_selected = vorn_cpu::fastest();
    return true;
  }
  return vorn_cpu::find_choice(name, vorn_cpu::all_paths, vorn_cpu::arith_path_name, vorn_cpu::arith_path_available,
                               &vorn_cpu::arith_selected);
}
