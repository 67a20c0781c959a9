// Which engine the host build runs the kernels' exponentiation on: the 32-bit word
// code that the GPU runs, or 64-bit limbs. Chosen once at start-up, the fastest the
// CPU has unless the environment variable VORN_ARITH_PATH names one.
#pragma once

namespace vorn_layer {

enum class arith_path : unsigned char {
  words32,  // the GPU's 32-bit carry-chain code, compiled for the CPU
  limbs64,  // 64-bit limbs, Montgomery squaring
};

// Read by every exponentiation; written only at start-up and by tests between launches.
extern arith_path arith_selected;

const char* arith_path_name(arith_path path);

}  // namespace vorn_layer
