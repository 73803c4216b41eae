#pragma once

#include <string>

#include "common/run_error.h"

namespace portpulse {

/// How long the run waits on something outside the program before it gives up: another program's
/// lock on the tally, the port's turn, or a call into the device library. Far above what either
/// takes when it works (a lock is held for a millisecond, a device call's own time-out is 500 ms),
/// and far below what makes a scheduler skip later pulses.
inline constexpr int kOutsideWaitLimitMs = 10'000;

/// How long a data file or the record that another program holds is tried again (Windows: opened
/// without sharing; the record: its lock) before the run says that program holds it.
inline constexpr int kHeldFileWaitMs = 2'000;

/// What the run ends with when a step that waits on something outside the program runs past
/// kOutsideWaitLimitMs: `error`'s report line, made when the Overrun is made (so that a step on the
/// pulse's path spends nothing on it, and ending the run allocates nothing), and its status.
class Overrun {
 public:
  explicit Overrun(const RunError& error);
  const std::string& report_line() const { return report_line_; }
  int status() const { return status_; }

 private:
  std::string report_line_;
  int status_;
};

}  // namespace portpulse
