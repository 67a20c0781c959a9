// The stop-signal handler: the first SIGINT or SIGTERM asks for an orderly stop
// at the next class boundary, the second ends the process at once.
#pragma once

#include "mystuff.h"

void register_signal_handler(mystuff_t* mystuff);
