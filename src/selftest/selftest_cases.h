// The self-test's cases: for each kernel, the published factors it admits, each
// in a narrow window of its class, and single candidates at the kernel's own
// bit levels whose check record the host must confirm.
#pragma once

#include <cstdint>
#include <vector>

#include "selftest/selftest.h"

// What the class's check records must show beyond being right.
enum selftest_record_t {
  SELFTEST_RECORD_REQUIRED,  // at least one record (the class has candidates the sieve keeps)
  SELFTEST_RECORD_OF_FIRST,  // a record of k_base's candidate, which the sieve keeps
};

// One class of one stage, run with one kernel: the k from k_base to k_max in
// steps of 4620.
struct selftest_case_t {
  int row;  // the kernel: kernel_rows[row]
  int fermat;
  unsigned exponent;
  int bit_min;
  int bit_max_stage;
  uint64_t k_base;
  uint64_t k_max;
  int factor;  // index into known_factors that the class must report; -1: none
  selftest_record_t record;
};

// The sieving primes (a superset will do): the self-test picks candidates that
// none of them divides.
struct selftest_sieve_t {
  std::vector<unsigned> primes;
};

// The cases of kernel_rows[row] for the level, in a fixed order; the windows of
// several candidates stay within `sieve_bits` bits (the sieve's window) for
// -st, and span more than one window for -st2.
std::vector<selftest_case_t> selftest_cases(int row, selftest_level_t level, const selftest_sieve_t& sieve,
                                            uint64_t sieve_bits);
