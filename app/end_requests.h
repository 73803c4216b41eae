#pragma once

// Requests to end the program: on Linux the signals that end_request_signals.h names; on Windows
// Ctrl-C, Ctrl-Break, the console closing or its session ending, taskkill without /F and the end
// of the session. They are heard from the start of the process, and a run passes through three
// phases:
//
// 1. Ended at once: until the tally's rewrite begins, and again from its end until the device
//    library's OpenAduDevice has returned, a request ends the process there and then (on Linux by
//    the signal itself, on Windows with its status). Nothing lasting has been done or can be
//    undone: the tally is untouched or already rewritten, nothing went to the device. This covers
//    a request pending at start, the wait for the tally's lock, and a device library that takes
//    long to load or to open.
// 2. Noted during the rewrite: the rewrite (or its undo) finishes first; then the run ends with it
//    before the device is touched.
// 3. Noted from the open on: once the device is open, a request that came closes it and ends the
//    run with nothing sent; once the set command has gone out, it cuts the pulse's wait short
//    (AwaitTimeOrEndRequest) and the port is reset at once.
//
// Phases 2 and 3 are each held by an EndRequestsNoted. The run ends through EndTheRun, which lets
// a noted request decide how: on Linux by the request's own signal (so that a shell loop stops on
// Ctrl-C and a supervisor sees the stop it asked for), on Windows with the request's status (129
// console closed, 130 Ctrl-C, 131 Ctrl-Break, 143 otherwise).

#include "os/end_request_hearing.h"
#include "os/monotonic_clock.h"

namespace portpulse {

/// Before anything lasting is done (the tally's rewrite, a test pulse's open): waits (briefly)
/// until every way by which a request reaches the program is in place. On Windows that is the
/// hidden window that hears taskkill and the end of the session, made on a thread of its own;
/// raises RunError (kSoftware) when it could not be made, since a run that taskkill and a logoff
/// cannot ask to end must not pulse. On Linux everything, the handlers for a request that a
/// library lets through by unblocking signals included, is in place once PrepareProcess
/// (prepare_process.h) has started hearing them.
void AwaitEndRequestListeners();

/// While it lives, a request is noted instead of ending the run at once. Made while a request is
/// already ending the run, it never returns.
class EndRequestsNoted {
 public:
  EndRequestsNoted();
  /// Back to ending at once; a request noted meanwhile stays noted, and decides the run's end.
  ~EndRequestsNoted();
  EndRequestsNoted(const EndRequestsNoted&) = delete;
  EndRequestsNoted& operator=(const EndRequestsNoted&) = delete;

  /// The status of the request noted so far (128 + the signal number on Linux), or 0.
  int noted() const;
};

/// Takes a request as the system brought it (os/end_request_hearing.h): ends the run at once or
/// notes it, as the phase says, with the status the request ends a run with. Safe in a signal
/// handler; may be called on any thread.
void TakeEndRequestAsItCame(const EndRequest& request);

/// Sleeps until `until` on the monotonic clock, never returning before it, unless a request is
/// noted first. Returns 0 at the time, otherwise the request's status.
int AwaitTimeOrEndRequest(MonotonicNs until);

/// Whether the request that came is the end of the session (Windows: WM_ENDSESSION, or the
/// console's logoff or shutdown), which an unattended run must leave a trace of when it cuts the
/// pulse short. Always false on Linux, where a shutdown's SIGTERM is like any other.
bool SessionEnded();

// After code of the device library ran on this thread, ReclaimEndRequests
// (os/end_request_hearing.h) takes back what the library may have changed of how requests are held,
// and takes those waiting.

/// The status of a request noted so far (128 + the signal number on Linux), or 0: how the run will
/// end, whatever status it came to.
int NotedEndRequest();

/// Ends the process: as a noted request asks, or else with `status`. A request that comes after
/// this is called has no effect.
[[noreturn]] void EndTheRun(int status);

}  // namespace portpulse
