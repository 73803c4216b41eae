/*
 * Converts between Unix milliseconds and Windows FILETIME ticks, and breaks a moment into local
 * calendar fields. Both directions use the same two constants, so a value from WallNow() can go
 * straight to LocalTimeOf().
 */
#include <windows.h>

#include "os/wall_clock.h"

namespace portpulse {
namespace {

// A FILETIME counts 100 ns steps from 1601-01-01 UTC.
constexpr int64_t kTicksPerMs = 10'000;
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;

int64_t TicksOf(const FILETIME& time) {
  return static_cast<int64_t>(ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart);
}

FILETIME FileTimeOf(int64_t ticks) {
  ULARGE_INTEGER value;
  value.QuadPart = static_cast<ULONGLONG>(ticks);
  return {value.LowPart, value.HighPart};
}

}  // namespace

WallMs WallNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (TicksOf(now) - kUnixEpochTicks) / kTicksPerMs;
}

LocalTime LocalTimeOf(WallMs at) {
  const FILETIME utc_time = FileTimeOf(at * kTicksPerMs + kUnixEpochTicks);
  SYSTEMTIME utc;
  SYSTEMTIME local;
  FILETIME local_time;
  // The zone's rule for that moment, daylight saving time included.
  if (!FileTimeToSystemTime(&utc_time, &utc) ||
      !SystemTimeToTzSpecificLocalTime(/*lpTimeZoneInformation=*/nullptr, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_time)) {
    // The defaults, 1970-01-01 00:00 at offset 0, stand for a moment the system cannot convert.
    return {};
  }
  // The local fields were turned into ticks as if they were UTC, so the difference is the offset:
  // two hours east gives 72,000,000,000 / 600,000,000 = 120.
  const int64_t offset_minutes = (TicksOf(local_time) - TicksOf(utc_time)) / (kTicksPerMs * 60'000);
  return {local.wYear,   local.wMonth,  local.wDay,          local.wHour,
          local.wMinute, local.wSecond, local.wMilliseconds, static_cast<int>(offset_minutes)};
}

}  // namespace portpulse
