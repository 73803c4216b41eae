#pragma once

#include <cstdint>

namespace portpulse {

/// Nanoseconds on the system's monotonic clock, which no change of the wall clock moves.
using MonotonicNs = int64_t;

MonotonicNs MonotonicNow();

/// From now on, the system's requests to end the program (signals such as SIGTERM, console
/// control events, the end of the session) are held for the event loop instead of ending the
/// program at once, so that it can finish what must not be left half done. Before this is called
/// such a request ends the program in the system's usual way.
void HoldEndRequests();

/// Waits until the monotonic clock reaches `deadline`, never returning before it, or until an end
/// request is held. Returns 0 at the deadline, otherwise the exit status the request asks for
/// (128 + the signal number on POSIX).
int WaitForDeadline(MonotonicNs deadline);

}  // namespace portpulse
