// The stop-signal handler: the first SIGINT or SIGTERM asks for an orderly stop
// at the next class boundary, the second ends the process at once.
#pragma once

#include "mystuff.h"

extern mystuff_t* signal_handler_mystuff;

void register_signal_handler(mystuff_t* mystuff);
void my_signal_handler(int sig);
