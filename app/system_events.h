#pragma once

#include <cstdint>

namespace portpulse {

/// Nanoseconds on the system's monotonic clock, which no change of the wall clock moves.
using MonotonicNs = int64_t;

MonotonicNs MonotonicNow();

/// Readies the process, first thing in main, before any library is loaded: a crash or a starter's
/// closed streams must not turn into a hang or into bytes sent where they do not belong, and the
/// system's requests to end the program (signals, console events) are taken in hand for the whole
/// process, every thread it will have included. Raises RunError when that cannot be done, so that
/// the device is never touched without it.
void PrepareProcess();

/// Before the program ends: waits (briefly) until the threads it started for itself are done with
/// their start-up, so that none is cut off in the middle of a call into the system.
void SettleBeforeEnd();

/// Makes ready what the system needs to reach the program with a request to end (on Windows, the
/// hidden window that hears taskkill and the end of the session). Called before the device is
/// opened, so that a request made while it opens is heard.
void WatchEndRequests();

/// A request to end that came before now and has not been acted on: the exit status it asks for
/// (128 + the signal number on POSIX), or 0. Where such a request ends the program at once before
/// the set command (console events on Windows), this gives 0 or does not return.
int EndRequested();

/// From now on, a request to end is held for the event loop instead of ending the program at once,
/// so that the port is reset before the end.
void HoldEndRequests();

/// Waits until the monotonic clock reaches `deadline`, never returning before it, or until an end
/// request is held. Returns 0 at the deadline, otherwise the exit status the request asks for.
int WaitForDeadline(MonotonicNs deadline);

/// Raises the calling thread's scheduling priority as far as the system allows without asking
/// anyone (a real-time policy on Linux where permitted, a higher thread priority on Windows), so
/// that a busy machine does not delay a tick; RestoreUrgency puts it back.
void RaiseUrgency();
void RestoreUrgency();

}  // namespace portpulse
