// Which engine the host build runs the kernels' exponentiation on: the 32-bit word
// code that the GPU runs, 64-bit limbs, or a SIMD engine that takes the exponentiations
// of a block's threads together (cpu/arith_batch.h). Chosen once at start-up, the
// fastest the CPU has unless the environment variable VORN_ARITH_PATH names one.
#pragma once

namespace vorn_cpu {

enum class arith_path : unsigned char {
  words32,  // the GPU's 32-bit carry-chain code, compiled for the CPU
  limbs64,  // 64-bit limbs, Montgomery squaring
  avx2,     // batches of four lanes of 29-bit limbs, AVX2
  ifma,     // batches of eight lanes of 52-bit limbs, AVX-512 IFMA
  // the two engines' logic over a scalar model of their instructions, on any CPU: for
  // tests, never chosen as the fastest
  avx2_model,
  ifma_model,
};

// Whether the path takes the exponentiations in batches.
inline bool arith_batched(arith_path path) { return path >= arith_path::avx2; }

// Read by every exponentiation; written only at start-up and by tests between launches.
extern arith_path arith_selected;

const char* arith_path_name(arith_path path);

// Whether this CPU can run the path.
bool arith_path_available(arith_path path);

}  // namespace vorn_cpu
