#pragma once

#include <stdexcept>
#include <string>

namespace portpulse {

/// Why a run ended early. The values are the exit statuses the program reports (sysexits.h), so
/// that a caller can tell a missing file from a broken tally or a missing device library.
enum class Failure : int {
  kDataError = 65,    // the tally's first line is not a number
  kNoInput = 66,      // a data file is missing, empty or not a readable file
  kUnavailable = 69,  // the device library or one of its entry points cannot be found
  kSoftware = 70,     // an internal fault (for instance memory exhausted)
  kCannotWrite = 73,  // the tally file cannot be opened for writing
  kIoError = 74,      // reading or writing failed after the file was opened
};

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
