#pragma once

#include "os/os_error.h"

namespace portpulse {

/// Starts a detached thread of the program's own that runs `body` and ends when it returns: one
/// that waits for something and acts on it (hears signals, bounds a wait, keeps a window). It
/// inherits the calling thread's signal mask. Why not, when it cannot be started (about the
/// system's call that failed).
OsError StartBackgroundThread(void (*body)());

}  // namespace portpulse
