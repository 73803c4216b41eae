/*
 * Gives CLOCK_MONOTONIC, which setting the wall clock does not move, as one count: 2 s and 5 ns
 * become 2'000'000'005.
 */
#include <time.h>

#include "common/monotonic_clock.h"

namespace portpulse {

MonotonicNs MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<MonotonicNs>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace portpulse
