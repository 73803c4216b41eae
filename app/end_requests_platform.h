#pragma once

// Between the state of the requests, kept in end_requests.cpp for every platform, and the file
// that hears them on each platform.

namespace portpulse {

/// A request with `status` came: ends the run at once or notes it, as the phase says. Safe in a
/// signal handler; may be called on any thread.
void TakeEndRequest(int status);

/// Marks the request about to be taken as the end of the session (see SessionEnded).
void NoteSessionEnd();

// Supplied by the platform's end_requests file:

/// Ends the process at once as the request with `status` asks: on Linux by its signal, on Windows
/// with the status. Safe in a signal handler.
[[noreturn]] void EndForRequest(int status);

/// Ends the process with `status`, in order: what the program and its libraries do at exit runs.
[[noreturn]] void ExitWith(int status);

/// Takes the requests that came before now and wait to be taken (Linux: pending signals).
void TakePendingEndRequests();

}  // namespace portpulse
