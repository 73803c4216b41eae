#pragma once

// Requests to end the program: on Linux every signal whose default action ends a process and that
// a process may catch (save the program's own faults and SIGPIPE, SIGXFSZ); on Windows Ctrl-C,
// Ctrl-Break, the console closing or its session ending, taskkill without /F and the end of the
// session. They are heard from the start of the process, and a run passes through three phases:
//
// 1. Ended at once: until the tally's rewrite begins, and again from its end until the device
//    library's OpenAduDevice has returned, a request ends the process there and then (on Linux by
//    the signal itself, on Windows with its status). Nothing lasting has been done or can be
//    undone: the tally is untouched or already rewritten, nothing went to the device. This covers
//    a request pending at start, the wait for the tally's lock, and a device library that takes
//    long to load or to open.
// 2. Noted during the rewrite: the rewrite (or its undo) finishes first; then the Load step looks
//    (EndRequestsAtOnce) and ends the run with it before the device is touched.
// 3. Noted from the open on: the Open step looks once the device is open and, if one came, closes
//    it and ends the run with nothing sent; once the set command has gone out, the event loop's
//    wait (WaitForDeadline, timed_wait.h) is cut short by it and the port is reset at once.
//
// The run ends through EndTheRun, which lets a noted request decide how: on Linux by the request's
// own signal (so that a shell loop stops on Ctrl-C and a supervisor sees the stop it asked for),
// on Windows with the request's status (129 console closed, 130 Ctrl-C, 131 Ctrl-Break, 143
// otherwise).

namespace portpulse {

/// Starts hearing requests, first thing in the process (see process_setup.h). Raises RunError when
/// that cannot be done, so that the device is never touched without it.
void HearEndRequests();

/// Before any code of the device library runs: waits (briefly) until every way by which a request
/// reaches the program is in place. On Linux that includes handlers for a request that a library
/// lets through by unblocking signals; on Windows the hidden window that hears taskkill and the
/// end of the session.
void AwaitEndRequestListeners();

/// From now on a request is noted (phases 2 and 3) instead of ending the run at once. Does not
/// return when a request is already ending the run. A request that came before and waits to be
/// taken is taken by ReclaimEndRequests, in the phase that the caller calls that in.
void NoteEndRequests();

/// Back to phase 1: returns 0, or, when a request was noted meanwhile, its status (and requests
/// stay noted), which the caller ends the run with.
int EndRequestsAtOnce();

/// The status of a request noted so far (128 + the signal number on Linux), or 0.
int NotedEndRequest();

/// Whether the request that came is the end of the session (Windows: WM_ENDSESSION, or the
/// console's logoff or shutdown), which an unattended run must leave a trace of when it cuts the
/// pulse short. Always false on Linux, where a shutdown's SIGTERM is like any other.
bool SessionEnded();

/// After code of the device library ran on this thread: takes back what it may have changed of
/// the handling of requests (on Linux, the signal mask), and takes the requests that wait to be
/// taken (on Linux, pending signals: one raised in this thread alone, or one for the process that
/// the thread hearing signals has not yet taken). On Linux a signal for which the library has a
/// handler of its own is the library's, not a request: its handler is run where it is taken.
void ReclaimEndRequests();

/// Ends the process: as a noted request asks, or else with `status`. A request that comes after
/// this is called has no effect.
[[noreturn]] void EndTheRun(int status);

}  // namespace portpulse
