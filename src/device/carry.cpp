// Storage of the per-worker carry flag of the host carry-chain primitives.
#include "device/layer_carry.h"

namespace vorn_layer {
constinit thread_local carry_flag_t carry{0};
}
