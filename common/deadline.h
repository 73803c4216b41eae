#pragma once

#include "common/run_error.h"

namespace portpulse {

/// How long the run waits on something outside the program before it gives up: another program's
/// lock on the tally, or a call into the device library. Far above what either takes when it
/// works (a lock is held for a millisecond, a device call's own time-out is 500 ms), and far
/// below what makes a scheduler skip later pulses.
inline constexpr int kOutsideWaitLimitMs = 10'000;

/// Bounds one step that waits on something outside the program. If the step is still going on
/// `limit_ms` after the Deadline was made, the run ends there and then, from another thread, with
/// `error`'s report line and status: the thread in the step may never come back. Steps do not
/// nest; the step ends with the Deadline.
class Deadline {
 public:
  Deadline(int limit_ms, const RunError& error);
  /// If the run is already ending because the step took too long, never returns.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

}  // namespace portpulse
