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

/// How a report ends whose run may have left the port set (a device call that did not return, a
/// reset the device did not take): what puts it right.
inline constexpr char kPortMayBeSet[] =
    "the port may be set: the next run resets it first, and 'portpulse --reset' resets it now";
inline constexpr char kPortMayStillBeSet[] =
    "the port may still be set: the next run resets it first, and 'portpulse --reset' resets it "
    "now";

/// How the report of an open that did not return ends, where the port was left set before it.
inline constexpr char kNothingSentMayStillBeSet[] =
    "nothing was sent, and the port may still be set: the next run resets it first, and "
    "'portpulse --reset' resets it now";

/// What a test pulse or --reset says of the tally: it is never counted.
inline constexpr char kTallyNotTouched[] = "the tally was not touched";

/// How a report ends whose run left the tally as it was, and one that sent nothing either.
inline constexpr char kTallyUnchanged[] = "the tally is unchanged";
inline constexpr char kTallyUnchangedNothingSent[] = "the tally is unchanged and nothing was sent";

/// `what "subject": reason`, the shape of every report line.
inline std::string Describe(const std::string& what, const std::string& subject,
                            const std::string& reason) {
  return what + " \"" + subject + "\": " + reason;
}

}  // namespace portpulse
