// Wall-clock interval timers in microseconds, and the timer self-test.
#pragma once

#include <cstdint>
#include <sys/time.h>

void timer_init(struct timeval* timer);
// Microseconds from `timer` to now; a backward clock jump gives a huge value.
uint64_t timer_diff(const struct timeval* timer);
void timertest();
