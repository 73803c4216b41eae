#pragma once

// Windows only: the hidden window that hears taskkill without /F and the end of the session,
// which reach a program only through a window.

#include <string>

namespace portpulse {

/// Starts the window's thread. If it cannot be started, the wait below returns at once.
void StartSessionWindow();

/// Waits until the window exists or could not be made; not for ever, so that a user32 that hangs
/// does not hold the run. Returns "" once it exists, else why there is none.
std::string AwaitSessionWindow();

}  // namespace portpulse
