#pragma once

#include "os/monotonic_clock.h"

namespace portpulse {

// The watch over steps that wait on something outside the program: a step that runs past the bound
// the program set is handed, with its Overrun, to what the program said ends the run. What the
// bound is, what the Overrun says and how the run ends are the program's; this keeps the count.

/// What the program hands the watch with each step, and is handed back if the step runs past its
/// bound: the program's own, never looked into here.
class Overrun;

/// For the program's one helper thread (the one that hears requests to end the run), and for it
/// alone: looks at the bounded step going on, if any, and if it has run for the bound hands its
/// Overrun to the OverrunEnd (see Deadline). Returns how long the thread may wait before it looks
/// again: never more than one slice of the watch, so that a step that begins needs no wake and a
/// stop of the process is counted as one slice at most. Allocates nothing, but when it ends the
/// run.
MonotonicNs WatchBoundedSteps();

/// What ends the run when a step ran past its bound, on the helper thread, while the thread in
/// the step may never come back: it reports the Overrun and ends the process (it must not return).
using OverrunEnd = void (*)(const Overrun& overrun);

/// Sets the bound of every step and what ends the run when one runs past it; before the first
/// step.
void WatchStepsWith(MonotonicNs limit, OverrunEnd end);

/// Bounds one step that waits on something outside the program. If the step has been going on for
/// the bound (WatchStepsWith) of the process's own running, the run ends there and then, from the
/// helper thread that calls WatchBoundedSteps, by the OverrunEnd with the step's Overrun: the
/// thread in the step may never come back.
/// Time in which the whole process was stopped (SIGSTOP, a debugger, a suspended machine) does not
/// count, so that a step that ended meanwhile is not taken for one that hung. Steps do not nest;
/// the step ends with the Deadline.
class Deadline {
 public:
  /// `overrun` must outlive the Deadline.
  explicit Deadline(const Overrun& overrun) { Begin(overrun); }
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
};

}  // namespace portpulse
