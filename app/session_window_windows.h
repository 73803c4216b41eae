#pragma once

// Windows only: the hidden window that hears taskkill without /F and the end of the session,
// which reach a program only through a window.

#include <string>

namespace portpulse {

/// Starts the window's thread, which is also the program's one helper thread: it bounds the waits
/// (deadline.h). Returns the system's error when it cannot be started; the wait below then returns
/// at once.
unsigned long StartSessionWindow();

/// Waits until the window exists or could not be made; not for ever, so that a user32 that hangs
/// does not hold the run. Returns "" once it exists, else why there is none.
std::string AwaitSessionWindow();

}  // namespace portpulse
