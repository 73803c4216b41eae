#pragma once

// Windows only: the hidden window that hears taskkill without /F and the end of the session,
// which reach a program only through a window.

#include "os/end_request_hearing.h"
#include "os/monotonic_clock.h"
#include "os/os_error.h"

namespace portpulse {

/// Starts the window's thread, which is also the program's one helper thread: it bounds the waits
/// (deadline.h), and hands what the window hears to `take`. Returns the system's error when it
/// cannot be started; the wait below then returns at once.
OsError StartSessionWindow(EndRequestTaker take);

/// Waits until the window exists or could not be made; for `limit` at most, so that a user32
/// that hangs does not hold the run. Says why there is none: the system's call that failed (about
/// "user32.dll" where it could not be loaded, or "RegisterClassW", "CreateWindowExW",
/// "CreateThread") with its code, or kTimedOut about "user32.dll", still loading or making it.
OsError AwaitSessionWindow(MonotonicNs limit);

}  // namespace portpulse
