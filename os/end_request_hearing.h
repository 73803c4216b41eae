#pragma once

// How requests to end the process reach it: on Linux the signals that the program's rules name as
// requests (below); on Windows Ctrl-C, Ctrl-Break, its console closing, the user logging off or
// the system shutting down, and WM_CLOSE or WM_ENDSESSION to its hidden window. Each is handed, as
// the system brought it, to what the program set; what it means for the run, and the status it ends
// with, are the program's. The thread that hears them is also the program's one helper thread:
// between them it bounds the step going on (deadline.h).

#include <array>
#include <cstdint>

#include "os/monotonic_clock.h"
#include "os/os_error.h"
#include "os/signal_facts.h"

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

/// What the program makes of a signal (POSIX).
struct SignalRule {
  bool is_request = false;  // it asks the run to end: held from the start, and taken as a request
  bool even_when_the_library_handles_it = false;  // still one after the library's handler ran
  bool ends_without_core = false;  // a run it ends in order leaves no core, though its action would
};

/// The program's rules, by signal number (signal_facts.h). Windows has no signals and reads none.
using SignalRules = std::array<SignalRule, kSignalLimit>;

/// Starts hearing requests, first thing in the process, while it has one thread (so that every
/// thread started later, a library's included, inherits how they are held), and the helper thread.
/// `rules` say which signals are requests; they must outlive the process's last request. A request
/// already there at the start is taken before it returns. `wait_limit` bounds every wait for a way
/// by which requests come to be in place (below). Returns what failed (the system's call, and its
/// code); the program must not go on then.
OsError StartHearingEndRequests(EndRequestTaker take, const SignalRules& rules,
                                MonotonicNs wait_limit);

/// Waits, for the wait limit at most, until every way by which a request reaches the program is in
/// place, or why one is not (Windows: the hidden window that hears taskkill and the end of the
/// session, as AwaitSessionWindow says it). On Linux everything is in place once
/// StartHearingEndRequests returns.
OsError WaitForEveryRequestListener();

/// After code of the device library ran on this thread: takes back what it may have changed of
/// how requests are held (on Linux, the signal mask; on Windows, a console handler it turned off),
/// and takes the requests that wait to be taken (on Linux, pending signals: one raised in this
/// thread alone, or one for the process that the helper thread has not yet taken). On Linux a
/// signal for which the library has a handler of its own is the library's, not a request (its
/// handler is run where it is taken), unless its rule says it is one even then.
void ReclaimEndRequests();

/// Ends the process at once as a request asks: by `signal` itself where the system ends a process
/// by a signal (Linux; with no core where its rule says so), else with `status`. Safe in a signal
/// handler.
[[noreturn]] void EndAsRequested(int status, int signal);

/// Ends the process with `status`, in order: what the program and its libraries do at exit runs
/// (on Windows once the hidden window's thread is done loading).
[[noreturn]] void ExitInOrder(int status);

}  // namespace portpulse
