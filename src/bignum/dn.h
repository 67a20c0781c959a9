// Variable-length unsigned integers for the host ("dn numbers"): word 0 holds the
// limb count, words 1..count the 32-bit limbs, least significant first. Used to
// print factors in decimal and to re-check the GPU's powers on the CPU.
#pragma once

#include "kernels/int_types.h"

// Storage for one dn number: the count and up to 63 limbs. Operations do not
// check bounds; callers keep operands and results within 63 limbs.
#define DN_WORDS 64

// Every operation first normalises its dn inputs in place (lowers the count past
// zero top limbs). Results of dn_add, dn_sub, dn_mul and dn_mod may share storage
// with any operand.
void dn_normalize(unsigned int* a);
void dn_copy(unsigned int* a, unsigned int* r);
int dn_equal(unsigned int* a, unsigned int* b);
int dn_greater_or_equal(unsigned int* a, unsigned int* b);
void dn_add(unsigned int* a, unsigned int* b, unsigned int* r);
// Requires a >= b; the result keeps a's count.
void dn_sub(unsigned int* a, unsigned int* b, unsigned int* r);
// The result count is na + nb (not normalised).
void dn_mul(unsigned int* a, unsigned int* b, unsigned int* r);
void dn_square(unsigned int* a, unsigned int* r);
// Steps a quotient estimate d*2^(32(c-1)) down to the next lower one; a top limb
// of 1 becomes 0xFFFFFFFF one position lower. Not for the one-limb value 1.
void dn_dec_top_word(unsigned int* a);
// r = a mod b, normalised; requires b != 0.
void dn_mod(unsigned int* a, unsigned int* b, unsigned int* r);
// a mod m for m != 0.
unsigned int dn_mod_int(unsigned int* a, unsigned int m);

// Decimal text without sign, separators or leading zeros. dn_print shows the
// low 16 limbs; text needs 156 bytes (59 for print_dez192 and print_dez96).
void dn_print(const unsigned int* a, char* text);
void print_dez512(char* text, int512 v);
void print_dez192(char* text, int192 v);
void print_dez96(int96 v, char* text);
