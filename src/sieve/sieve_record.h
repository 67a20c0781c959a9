// The sieve's settings (vorn.ini's GPUSieve* keys, in bits) and the device
// buffers it builds from them; the run-state record holds one, and the sieve's
// functions (gpusieve.h) take it.
#pragma once

// GPUSievePrimes' default value, which the self-test sieves with too.
#define DEFAULT_SIEVE_PRIMES 82486

struct sieve_t {
  int size;             // bits of a window (GPUSieveSize)
  int primes;           // sieving primes; in automatic mode, the count the tables were built for
  int primes_auto;      // 1: the count follows the stage (vorn.ini sets no GPUSievePrimes)
  int processing_size;  // bits of the array that one block of a factoring kernel reads (GPUSieveProcessSize)
  unsigned int* d_bitarray;
  unsigned char* d_pinfo;
  int* d_rowinfo;
};
