#pragma once

#include <optional>
#include <string>

#include "common/run_error.h"
#include "os/monotonic_clock.h"

namespace portpulse {

/// How long the run waits on something outside the program before it gives up: another program's
/// lock on the tally, or a call into the device library. Far above what either takes when it
/// works (a lock is held for a millisecond, a device call's own time-out is 500 ms), and far
/// below what makes a scheduler skip later pulses.
inline constexpr int kOutsideWaitLimitMs = 10'000;

/// For the program's one helper thread (the one that hears requests to end the run), and for it
/// alone: looks at the bounded step going on, if any, and if it has run for kOutsideWaitLimitMs
/// ends the run there (see Deadline). Returns how long the thread may wait before it looks again:
/// never more than one slice of the watch, so that a step that begins needs no wake and a stop of
/// the process is counted as one slice at most. Allocates nothing, but when it ends the run.
MonotonicNs WatchBoundedSteps();

/// What the run ends with when a step runs past its bound: `error`'s report line, made when the
/// Overrun is made (so that a step on the pulse's path spends nothing on it, and ending the run
/// allocates nothing), and its status.
class Overrun {
 public:
  explicit Overrun(const RunError& error);
  const std::string& report_line() const { return report_line_; }
  int status() const { return status_; }

 private:
  std::string report_line_;
  int status_;
};

/// What the watch does, on its own thread, when a step ran past its bound, before it ends the
/// process with the Overrun's status: reports the Overrun's line, and whatever else the end of a
/// run needs. Without one the watch reports the line itself. Set before the first step.
using OverrunEnd = void (*)(const Overrun& overrun);
void SetOverrunEnd(OverrunEnd end);

/// Bounds one step that waits on something outside the program. If the step has been going on for
/// kOutsideWaitLimitMs of the process's own running, the run ends there and then, from the helper
/// thread that calls WatchBoundedSteps, with the Overrun's report line and status: the thread in the
/// step may never come back.
/// Time in which the whole process was stopped (SIGSTOP, a debugger, a suspended machine) does not
/// count, so that a step that ended meanwhile is not taken for one that hung. Steps do not nest;
/// the step ends with the Deadline.
class Deadline {
 public:
  /// `overrun` must outlive the Deadline.
  explicit Deadline(const Overrun& overrun) { Begin(overrun); }
  explicit Deadline(const RunError& error) : own_(std::in_place, error) { Begin(*own_); }
  /// The same step goes on as another: counted anew from about now, with `next`'s report (which
  /// must outlive the Deadline). Costs the calling thread no call into the system, so that a step
  /// that must start at an exact time can be handed on to rather than begun.
  void Continue(const Overrun& next);
  /// If the run is already ending because the step took too long, never returns.
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  void Begin(const Overrun& overrun);
  std::optional<Overrun> own_;
};

}  // namespace portpulse
