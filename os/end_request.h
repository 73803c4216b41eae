#pragma once

// What the services that hear requests to end the process hand over (end_request_sources.h).

#include <cstdint>

namespace portpulse {

/// A request to end the process, as the system brought it.
struct EndRequest {
  enum class Kind : uint8_t {
    kSignal,         // POSIX: `signal` says which
    kInterrupt,      // Windows: Ctrl-C
    kBreak,          // Windows: Ctrl-Break
    kConsoleClosed,  // Windows: the console it is attached to was closed
    kClose,          // Windows: WM_CLOSE to its window (taskkill without /F)
    kSessionEnd,     // Windows: the user logs off or the system shuts down
  };
  Kind kind;
  int signal = 0;
};

/// Takes a request, on whatever thread the system brought it on, in a signal handler too (so it
/// must be safe there). It may end the process; where it returns, the request was noted, and for
/// one after which the system ends the process (the console's closing, the end of the session) the
/// thread waits for the program to end it first.
using EndRequestTaker = void (*)(const EndRequest& request);

}  // namespace portpulse
