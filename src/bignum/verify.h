// The CPU's re-check of the GPU: the check record a factoring kernel leaves in
// the result buffer is tested for small divisors and its power 2^(2^e) mod q is
// recomputed; and the index m of the Fermat number F_m a factor divides.
#pragma once

#include <string>

#include "kernels/result_layout.h"
#include "krange/stage.h"

// What the re-check of one check record found.
enum check_record_result_t {
  CHECK_RECORD_OK = 0,
  CHECK_RECORD_BAD_LENGTH,  // 2n + 1 words do not fit the record's CHECK_RECORD_WORDS
  CHECK_RECORD_CLASS,       // q zero or divisible by 2, 3, 5, 7 or 11
  CHECK_RECORD_SIEVE,       // q divisible by a number from 13 to 251 (*divisor)
  CHECK_RECORD_MISMATCH,    // the residue differs from the host's 2^(2^e) mod q
};

// Checks one check record (record[0] = n, then q and the residue, n words each)
// for the test exponent e without ending the process; `divisor` (may be null)
// receives the divisor of CHECK_RECORD_SIEVE. Details and warnings at verbosity > 2.
check_record_result_t check_record(const unsigned int* record, unsigned int e, int verbosity, unsigned int* divisor);

// The ERROR line (with its line feed) for a record that check_record did not
// find CHECK_RECORD_OK; `divisor` as check_record gave it.
std::string check_record_text(check_record_result_t result, const unsigned int* record, unsigned int divisor);

// As check_record; true when the record passes, otherwise prints the reason and
// returns false: the GPU's results cannot be trusted, and the run must end.
bool validate_check_record(const unsigned int* record, unsigned int e, int verbosity);

// v = 2^(2^e) mod q (dn numbers, q normalised and non-zero, v of DN_WORDS
// words), starting from 2^16 = 2^(2^4); e is at least 5.
void power_of_power_mod(unsigned int e, unsigned int* q, unsigned int* v);

// Copies the check record of a launch for `stage` from the device's result
// buffer d_RES into the host's h_RES and checks it as above.
bool validate_exponentiation(unsigned int* h_RES, const unsigned int* d_RES, const stage_t& stage, int verbosity);

// Index m of the Fermat number F_m that factor entry j of h_RES divides (the
// stage k*2^exponent+1): the largest r from 6 to exponent - 2 with 2^(2^r) != 1 mod f, or 5; exponent - 2
// for an entry that lies outside the entry words or is zero.
int which_fermat_number(const unsigned int* h_RES, unsigned int exponent, int j);
