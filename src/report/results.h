// Factor lines, stage result lines and time stamps, printed on the console and
// appended to the results file.
#pragma once

#include <cstdio>

#include "mystuff.h"

// index 0..9: factor `index` of the current class, factor_text its decimal
// digits. index >= 10: index - 10 factors of the class were not shown.
void print_factor(mystuff_t* mystuff, int index, const char* factor_text);

// The outcome of the bit level that has just ended.
void print_result_line(mystuff_t* mystuff, int factors_found);

// Writes "[<ctime text>]" and a line end.
void print_timestamp(FILE* file);
