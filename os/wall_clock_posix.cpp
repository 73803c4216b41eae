/*
 * Reads the system's real-time clock as milliseconds since 1970 and splits such a value into local
 * calendar fields.
 */
#include <time.h>

#include "os/wall_clock.h"

namespace portpulse {

WallMs WallNow() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<WallMs>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

LocalTime LocalTimeOf(WallMs at) {
  // Whole seconds rounded down, so that a moment before 1970 keeps its milliseconds positive.
  WallMs seconds = at / 1000;
  int millisecond = static_cast<int>(at % 1000);
  // Division truncates toward zero: -1 gives 0 s and -1 ms, which becomes -1 s and 999 ms.
  if (millisecond < 0) {
    millisecond += 1000;
    --seconds;
  }
  const time_t whole = static_cast<time_t>(seconds);
  tm parts{};
  // If the zone conversion fails, the fields are UTC and the offset 0.
  if (localtime_r(&whole, &parts) == nullptr) gmtime_r(&whole, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1,
          parts.tm_mday,        parts.tm_hour,
          parts.tm_min,         parts.tm_sec,
          millisecond,          static_cast<int>(parts.tm_gmtoff / 60)};
}

}  // namespace portpulse
