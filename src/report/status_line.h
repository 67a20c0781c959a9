// The progress line printed after every class, built from the user's
// placeholder template, with the header line repeated every 20 lines in full
// mode and printed once per bit level in compact mode.
#pragma once

#include "run/mystuff.h"

void print_status_line(mystuff_t* mystuff);
