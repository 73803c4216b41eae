/*
 * Both functions use CLOCK_MONOTONIC, so a value from MonotonicNow plus a span can be passed to
 * SleepUntil.
 */
#include <time.h>

#include <cerrno>

#include "os/monotonic_clock.h"

namespace portpulse {

MonotonicNs MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<MonotonicNs>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepUntil(MonotonicNs until) {
  timespec at{static_cast<time_t>(until / 1'000'000'000), static_cast<long>(until % 1'000'000'000)};
  // The deadline is absolute, so a sleep interrupted by a signal resumes without lengthening the
  // wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace portpulse
