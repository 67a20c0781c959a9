// What runs the kernels' exponentiation and the sieve, for the start-up report: the GPU in
// the CUDA build, the selected CPU engine and sieve shape on the device layer.
#pragma once

#if defined(VORN_CUDA_BUILD)
inline const char* vorn_arith_engine() { return "GPU"; }
inline const char* vorn_sieve_shape() { return "GPU"; }
#else
// The engine that runs the kernels' exponentiation (cpu/arith_path.h).
const char* vorn_arith_engine();
// The shape the sieve and its per-class set-up run in (gpu or cpu, cpu/sieve_path.h).
const char* vorn_sieve_shape();
#endif
