#pragma once

#include <cstdint>

namespace portpulse {

/// Nanoseconds on the system's monotonic clock, which no change of the wall clock moves.
using MonotonicNs = int64_t;

MonotonicNs MonotonicNow();

/// Sleeps until `until` on the monotonic clock; returns at once when it has passed.
void SleepUntil(MonotonicNs until);

}  // namespace portpulse
