#pragma once

namespace portpulse {

/// Starts a detached thread of the program's own that runs `body` and ends when it returns: one
/// that waits for something and acts on it (hears signals, bounds a wait, keeps a window). It
/// inherits the calling thread's signal mask. Returns 0, or the system's error code when it cannot
/// start it.
unsigned long StartBackgroundThread(void (*body)());

}  // namespace portpulse
