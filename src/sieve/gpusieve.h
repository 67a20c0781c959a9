// The GPU sieve: builds the sieving-prime tables, computes each prime's first
// bit to clear per exponent, class and window, and fills the candidate bit
// array that the factoring kernels read (bit i: k = k_base + 4620*i).
#pragma once

#include "device/gpu.h"
#include "krange/stage.h"
#include "sieve/sieve_record.h"

// Number of 256-prime rows of the sieve tables; every sieve launch reads it.
// Read-only: the sieve's own state record holds it.
extern const unsigned int& primes_per_thread;

// Builds (or, in automatic mode when the wanted count changed, rebuilds) the
// prime tables and the device bit array. Does nothing when nothing changed.
void gpusieve_init(sieve_t* sieve, const stage_t& stage);
// Computes the per-prime modular inverses when the number or bit level changed.
void gpusieve_init_exponent(sieve_t* sieve, const stage_t& stage);
// Computes every prime's bit to clear for the window starting at k_min.
void gpusieve_init_class(const sieve_t* sieve, const stage_t& stage, unsigned long long k_min);
// Sieves the first min(num_k_remaining, sieve->size) bits of the window.
void gpusieve(const sieve_t* sieve, unsigned long long num_k_remaining);
// gpusieve_init_class, and where the build can do both at once also the sieve
// of the first window as gpusieve(num_k_remaining) would (the bits the kernel
// reads: those below num_k_remaining, up to sieve->size). Returns whether
// it sieved; then the positions are kept for gpusieve_continue_class only
// when num_k_remaining is more than one window.
bool gpusieve_start_class(const sieve_t* sieve, const stage_t& stage, unsigned long long k_min,
                          unsigned long long num_k_remaining);
// Clears bits c ... n_bits - 1 of the bit array (multipliers past the class).
void gpusieve_clear_excess(const sieve_t* sieve, unsigned long long c, unsigned long long n_bits);
// Moves every prime's bit to clear on by one window of sieve->size bits.
void gpusieve_continue_class(const sieve_t* sieve);

// Fills primes[0 ... count-1] with the first count primes.
void tiny_soe(unsigned count, unsigned* primes);

// Ends the process with status 1, the status of a CUDA failure, and a message on
// standard error when a CUDA runtime call failed.
void check_cuda_call(cudaError_t err, const char* file, int line);
#define checkCudaErrors(call) check_cuda_call((call), __FILE__, __LINE__)

// Frees the sieve's device buffers (null pointers after) and forgets every
// remembered setting, so that a later gpusieve_init builds afresh (the tests, and
// the self-test around its cases, which sieve with settings of their own).
void gpusieve_free(sieve_t* sieve);
