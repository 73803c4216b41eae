#include "os/windows_features.h"

// Older MinGW headers lack it; the value is fixed by the system's interface.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace portpulse {

bool HasSafeLibrarySearch() {
  // The flags came with AddDllDirectory, in the same update.
  static const bool present =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
  return present;
}

HANDLE CreateHighResolutionTimer() {
  // Asking is how to know: an older system refuses the flag.
  return CreateWaitableTimerExW(/*lpTimerAttributes=*/nullptr, /*lpTimerName=*/nullptr,
                                CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

}  // namespace portpulse
