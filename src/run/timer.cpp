// Wall-clock interval timers in microseconds, and the timer self-test.
#include "run/timer.h"

#include <cinttypes>
#include <cstdio>

// Stores a start time that timer_diff later subtracts from the current wall clock; timertest polls
// that pair for about ten seconds to show how finely and steadily the clock steps.
void timer_init(struct timeval* timer) { gettimeofday(timer, nullptr); }

uint64_t timer_diff(const struct timeval* timer) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Unsigned wraparound cancels out when the microseconds borrow: from 5.900000 to 7.100000 it is
  // 2000000 + 100000 - 900000 = 1200000.
  return (uint64_t)(now.tv_sec - timer->tv_sec) * 1000000u + (uint64_t)now.tv_usec - (uint64_t)timer->tv_usec;
}

void timertest() {
  std::printf("checking timer functions\n");
  struct timeval start;
  timer_init(&start);
  uint64_t readings = 0, negative = 0, zero = 0, positive = 0;
  uint64_t smallest = 1000000, biggest = 0, previous = 0;
  for (;;) {
    uint64_t e = timer_diff(&start);
    readings++;
    if (e == previous) {
      zero++;
      continue;
    }
    if (e < previous) {
      negative++;
    } else {
      positive++;
      uint64_t step = e - previous;
      if (step < smallest) smallest = step;
      if (step > biggest) biggest = step;
    }
    // Also follows a backward step, so the next step is measured from the lower reading.
    previous = e;
    if (e > 9999999) break;
  }
  std::printf("  %" PRIu64 " time measurements within ten seconds\n", readings);
  std::printf("  negative steps: %" PRIu64 "\n", negative);
  std::printf("  zero steps:     %" PRIu64 "\n", zero);
  std::printf("  positive steps: %" PRIu64 "\n", positive);
  std::printf("  smallest (non-zero) time step: %" PRIu64 "usec\n", smallest);
  std::printf("  biggest time step:             %" PRIu64 "usec\n", biggest);
}
