#pragma once

// Every exit status the program ends with, defined here once.

namespace portpulse {

/// Why a run ended early. The values are the exit statuses the program reports (sysexits.h), so
/// that a caller can tell a missing file from a broken tally or a missing device library.
enum class Failure : int {
  kUsage = 64,         // the command line is not one the program takes
  kDataError = 65,     // a data file's first line cannot be used: it is longer than the longest
                       // allowed, the file is UTF-16, or (the tally) it is not a number
  kNoInput = 66,       // a data file is missing, empty, unreadable or not a regular file
  kUnavailable = 69,   // the device library or one of its entry points cannot be found
  kSoftware = 70,      // an internal fault: memory exhausted, the process cannot be set up, the
                       // program's own directory cannot be found
  kCannotWrite = 73,   // the tally file cannot be written, or the new value not made lasting
  kIoError = 74,       // reading or locking a data file failed after it was opened
  kBusy = 75,          // a data file is held by another program: opened without sharing it
                       // (Windows) or locked by it for longer than the program waits; or the
                       // port's turn does not come in time
  kDeviceFailed = 76,  // the device did not take a command: the open or a write reported failure
  // Past the sysexits range, none of whose meanings fits, and apart from the statuses of timeout(1)
  // and the shells (124 to 127):
  kDeviceHung = 79,  // a call into the device library did not return in time
};

/// --check found every step of a run ready, and gave a warning too (a port that may be set, a port
/// text that is not a plain number): a monitoring script tells it from a plain 0.
inline constexpr int kReadyWithWarnings = 80;

/// Every status a run ends with but a request's, with what --help says of it, in order: the one
/// list that the help is made from and that the READMEs' tables are held against.
struct StatusMeaning {
  int status;
  const char* meaning;
};
inline constexpr StatusMeaning kStatusMeanings[] = {
    {0, "done"},
    {static_cast<int>(Failure::kUsage), "not a command line portpulse takes"},
    {static_cast<int>(Failure::kDataError), "a first line cannot be used"},
    {static_cast<int>(Failure::kNoInput), "a data file is missing, empty or unreadable"},
    {static_cast<int>(Failure::kUnavailable), "the device library cannot be loaded"},
    {static_cast<int>(Failure::kSoftware), "an internal fault"},
    {static_cast<int>(Failure::kCannotWrite), "the count cannot be written"},
    {static_cast<int>(Failure::kIoError), "reading or locking a file failed"},
    {static_cast<int>(Failure::kBusy), "a file or the port's turn is held by others"},
    {static_cast<int>(Failure::kDeviceFailed), "the device did not take a command"},
    {static_cast<int>(Failure::kDeviceHung), "a device library call did not return"},
    {kReadyWithWarnings, "--check: ready, with a warning"},
};
/// What --help says of the statuses of requests (StatusForSignal).
inline constexpr char kRequestStatusMeaning[] = "128 + n asked to end";

/// A run ended by a request ends with 128 + the number of the signal that asks for it: the shape
/// POSIX shells give a process killed by a signal, on Windows too, so that callers on both
/// systems read the statuses alike.
constexpr int StatusForSignal(int signal) { return 128 + signal; }
constexpr int SignalOfStatus(int status) { return status - 128; }

/// The requests that reach a Windows program in its own ways, by the POSIX signal they stand for.
inline constexpr int kHangUpStatus = StatusForSignal(1);      // the console was closed
inline constexpr int kInterruptStatus = StatusForSignal(2);   // Ctrl-C
inline constexpr int kQuitStatus = StatusForSignal(3);        // Ctrl-Break
inline constexpr int kTerminateStatus = StatusForSignal(15);  // the session ends, or taskkill
inline constexpr int kWindowsRequestStatuses[] = {kHangUpStatus, kInterruptStatus, kQuitStatus,
                                                  kTerminateStatus};

}  // namespace portpulse
