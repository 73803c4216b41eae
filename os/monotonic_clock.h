#pragma once

#include <cstdint>

namespace portpulse {

/// Nanoseconds on the system's monotonic clock, which no change of the wall clock moves.
using MonotonicNs = int64_t;

MonotonicNs MonotonicNow();

/// `ms` milliseconds as a span on that clock, and a span in whole milliseconds: rounded down (for
/// reports), or up (for a wait in whole milliseconds that must not end before its time).
constexpr MonotonicNs NsFromMs(int64_t ms) { return ms * 1'000'000; }
constexpr int64_t WholeMsOf(MonotonicNs ns) { return ns / 1'000'000; }
constexpr int64_t MsRoundedUpOf(MonotonicNs ns) { return (ns + 999'999) / 1'000'000; }

/// Sleeps until `until` on the monotonic clock; returns at once when it has passed.
void SleepUntil(MonotonicNs until);

}  // namespace portpulse
