#pragma once

// Between the state of the requests, kept in end_requests.cpp for every platform, and the files
// that hear them and wait on them on each platform.

#include <atomic>

namespace portpulse {

/// The state of the requests: kEndAtOnce, kEndingAtOnce, kNoting, or the status of the request
/// noted (always above 0). Waits that a noted request cuts short watch it.
std::atomic<int>& EndRequestState();
inline constexpr int kEndAtOnce = -1;
inline constexpr int kEndingAtOnce = -2;
inline constexpr int kNoting = 0;

/// A request with `status` came: ends the run at once or notes it, as the phase says. Safe in a
/// signal handler; may be called on any thread.
void TakeEndRequest(int status);

// Supplied by the platform's end_requests file:

/// Ends the process at once for a request with `status`. Safe in a signal handler.
[[noreturn]] void EndAtOnceForRequest(int status);
/// Takes the requests that came before now and wait to be taken (Linux: pending signals).
void TakePendingEndRequests();
/// Ends the process as decided: for the request with `status` when `requested`, else with it.
[[noreturn]] void EndProcess(int status, bool requested);
/// For a thread that finds the process ending on another thread: waits for the end.
[[noreturn]] void AwaitTheEnd();

/// Marks the request about to be taken as the end of the session (see SessionEnded).
void NoteSessionEnd();

// Supplied by the platform's timed_wait file, where the waits are:

/// Wakes a wait that a noted request cuts short. Safe in a signal handler.
void WakeForEndRequest();

}  // namespace portpulse
