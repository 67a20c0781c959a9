// The stop-signal handler: the first SIGINT, SIGTERM or SIGHUP asks for an orderly stop
// at the next class boundary, the second ends the process at once.
#pragma once

#include "run/mystuff.h"

void register_signal_handler(mystuff_t* mystuff);
