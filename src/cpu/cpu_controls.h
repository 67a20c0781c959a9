// Test-only controls of the CPU shapes: the exponentiation engine and the sieve's shape,
// forced by name as the environment forces them at start-up.
#pragma once

// Runs the kernels' exponentiation on the named engine ("words32", "limbs64", "avx2",
// "ifma"; nullptr: the fastest); false for an unknown name or one this CPU cannot run.
// Only between launches.
bool vorn_layer_set_arith_path(const char* name);

// Forces the shape of the sieve and its set-up ("gpu" or "cpu", cpu/sieve_path.h); nullptr
// restores the default. False, changing nothing, for an unknown name.
bool vorn_layer_set_sieve_path(const char* name);
