#pragma once

// The wall clock, for records that people read: what the time was, in the machine's own time zone.

#include <cstdint>

namespace portpulse {

/// Milliseconds since 1970-01-01 00:00 UTC on the system's wall clock, which an administrator or a
/// time service may set; never for measuring time (monotonic_clock.h).
using WallMs = int64_t;

WallMs WallNow();

/// A moment as the machine's time zone shows it, and that zone's offset from UTC then.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utc_offset_minutes = 0;  // east of UTC positive
};

LocalTime LocalTimeOf(WallMs at);

}  // namespace portpulse
