#pragma once

namespace portpulse {

/// Ends the process at once with `status`, running nothing more of the program's or of its
/// libraries (no exit handlers, no destructors, no library's detach code, which on Windows runs
/// under the loader lock that a thread stuck in the device library may hold). Safe in a signal
/// handler.
[[noreturn]] void EndProcessNow(int status);

/// For a thread that finds the process being ended by another: waits for the end.
[[noreturn]] void AwaitProcessEnd();

}  // namespace portpulse
