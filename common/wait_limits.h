#pragma once

// How long the run waits on what is outside the program before it gives up and says so.

#include <string>

namespace portpulse {

/// How long the run waits on something outside the program before it gives up: another program's
/// lock on the tally, the port's turn, or a call into the device library. Far above what either
/// takes when it works (a lock is held for a millisecond, a device call's own time-out is
/// kDeviceWriteTimeoutMs),
/// and far below what makes a scheduler skip later pulses.
inline constexpr int kOutsideWaitLimitMs = 10'000;

/// How long a data file or the record that another program holds is tried again (Windows: opened
/// without sharing; the record: its lock) before the run says that program holds it.
inline constexpr int kHeldFileWaitMs = 2'000;

/// The time-out each command is sent with, the device library's own bound on a write.
inline constexpr int kDeviceWriteTimeoutMs = 500;

/// A bound as a report says it: "10 s".
inline std::string SecondsText(int limit_ms) { return std::to_string(limit_ms / 1000) + " s"; }

}  // namespace portpulse
