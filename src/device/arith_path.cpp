// The choice of the exponentiation engine: VORN_ARITH_PATH=words32|limbs64 forces
// one (tests run every engine this way), anything else keeps the fastest.
#include "device/arith_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/layer_runtime.h"
#include "device/test_controls.h"

namespace vorn_layer {
namespace {

// Start-up initialises the engine selection from the environment, and a setter can replace it
// later; both match names by the strings arith_path_name gives, so a new engine needs an entry in
// this table and a case there.
constexpr arith_path all_paths[] = {arith_path::words32, arith_path::limbs64};
constexpr arith_path fastest = arith_path::limbs64;

// Writes out only on an exact, case-sensitive match, so on failure callers keep what they had:
// choose_path its default, the setter the current selection.
bool parse_path(const char* name, arith_path* out) {
  for (arith_path p : all_paths) {
    if (std::strcmp(name, arith_path_name(p)) == 0) {
      *out = p;
      return true;
    }
  }
  return false;
}

arith_path choose_path() {
  const char* forced = std::getenv("VORN_ARITH_PATH");
  // An empty value counts as unset and draws no warning.
  if (forced == nullptr || *forced == '\0') return fastest;
  arith_path p = fastest;
  if (!parse_path(forced, &p))
    std::fprintf(stderr, "WARNING: VORN_ARITH_PATH=%s is not words32 or limbs64, using %s\n", forced,
                 arith_path_name(fastest));
  return p;
}

}  // namespace

arith_path arith_selected = choose_path();

const char* arith_path_name(arith_path path) {
  switch (path) {
    case arith_path::words32:
      return "words32";
    case arith_path::limbs64:
      return "limbs64";
  }
  return "?";
}

}  // namespace vorn_layer

const char* vorn_arith_engine() { return vorn_layer::arith_path_name(vorn_layer::arith_selected); }

// Null selects the fastest engine, not the environment's choice; an unknown name returns false.
bool vorn_layer_set_arith_path(const char* name) {
  if (name == nullptr) {
    vorn_layer::arith_selected = vorn_layer::fastest;
    return true;
  }
  return vorn_layer::parse_path(name, &vorn_layer::arith_selected);
}
