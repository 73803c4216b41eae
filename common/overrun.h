#pragma once

#include <string>

#include "common/run_error.h"

namespace portpulse {

/// What the run ends with when a step that waits on something outside the program runs past its
/// bound (kOutsideWaitLimitMs, wait_limits.h): `error`'s report line, made when the Overrun is made
/// (so that a step on the pulse's path spends nothing on it, and ending the run allocates nothing),
/// and its status.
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
