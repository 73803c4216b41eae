#pragma once

// What the tests expect of every build, written once: the data files' names and the exit
// statuses. The tests' own copy, so that a status the program changed by mistake fails them.

#include <cstddef>

namespace portpulse::testing {

inline constexpr char kPortFile[] = "Port Number.txt";
inline constexpr char kTallyFile[] = "Drovik Tally.txt";
/// The longest first line a data file may have.
inline constexpr size_t kMostLine = 64 * 1024;

inline constexpr int kOk = 0;
inline constexpr int kReadyWithWarnings = 80;  // --check: ready, and a warning given
inline constexpr int kUsage = 64;              // a command line the program does not take
inline constexpr int kDataError = 65;          // a first line it cannot use
inline constexpr int kNoInput = 66;            // a data file missing, empty or unreadable
inline constexpr int kUnavailable = 69;        // the device library or an entry point not found
inline constexpr int kSoftware = 70;           // the process cannot be set up
inline constexpr int kCannotWrite = 73;        // the tally cannot be written
inline constexpr int kIoError = 74;            // reading or locking failed once opened
inline constexpr int kBusy = 75;               // held by another program, or the port's turn late
inline constexpr int kDeviceFailed = 76;       // the device did not take a command
inline constexpr int kDeviceHung = 79;         // a device call did not return in time

/// A run ended by a request, or killed, by signal number `signal`: as a POSIX shell shows it.
constexpr int StatusForSignal(int signal) { return 128 + signal; }
/// Windows' requests, in the same shape.
inline constexpr int kConsoleClosed = StatusForSignal(1);
inline constexpr int kCtrlC = StatusForSignal(2);
inline constexpr int kCtrlBreak = StatusForSignal(3);
inline constexpr int kTerminated = StatusForSignal(15);

}  // namespace portpulse::testing
