// The block of every factoring kernel: its threads, which the launchers start, the
// candidate lists are sized for and the register caps are set by.
#pragma once

#define THREADS_PER_BLOCK 256
