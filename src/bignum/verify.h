// The CPU's re-check of the GPU: the check record a factoring kernel leaves in
// the result buffer is tested for small divisors and its power 2^(2^e) mod q is
// recomputed; and the index m of the Fermat number F_m a factor divides.
#pragma once

#include "mystuff.h"
#include "result_layout.h"

// Checks one check record (record[0] = n, then q and the residue, n words each)
// for the test exponent e. Returns when it passes; otherwise prints the reason
// and ends the process with status 1. Details and warnings at verbosity > 2.
void validate_check_record(const unsigned int* record, unsigned int e, int verbosity);

// Copies the check record from d_RES into h_RES and checks it as above.
void validate_exponentiation(mystuff_t* mystuff);

// Index m of the Fermat number F_m that factor entry j of h_RES divides: the
// largest r from 6 to exponent - 2 with 2^(2^r) != 1 mod f, or 5.
int which_fermat_number(mystuff_t* mystuff, int j);
