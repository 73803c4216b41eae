#pragma once

#include <stdexcept>
#include <string>

#include "common/exit_status.h"

namespace portpulse {

/// The error that ends a run: what failed, on which file or library, and the operating system's
/// reason, already phrased for the one-line report.
class RunError : public std::runtime_error {
 public:
  RunError(Failure failure, const std::string& message)
      : std::runtime_error(message), failure_(failure) {}

  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

/// `what "subject": reason`, the shape of every report line.
inline std::string Describe(const std::string& what, const std::string& subject,
                            const std::string& reason) {
  return what + " \"" + subject + "\": " + reason;
}

}  // namespace portpulse
