#include <windows.h>

#include "os/monotonic_clock.h"

namespace portpulse {

MonotonicNs MonotonicNow() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  LONGLONG seconds = counter.QuadPart / frequency;
  LONGLONG rest = counter.QuadPart % frequency;
  return seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency;
}

void SleepUntil(MonotonicNs until) {
  // Sleep ends on the system tick, and may end a little early: the clock decides.
  for (MonotonicNs left = until - MonotonicNow(); left > 0; left = until - MonotonicNow()) {
    Sleep(static_cast<DWORD>(MsRoundedUpOf(left)));
  }
}

}  // namespace portpulse
