#pragma once

#include <stdexcept>
#include <string>

namespace portpulse {

/// Why a run ended early. The values are the exit statuses the program reports (sysexits.h), so
/// that a caller can tell a missing file from a broken tally or a missing device library.
enum class Failure : int {
  kUsage = 64,         // the command line is not one the program takes
  kDataError = 65,     // a data file's first line cannot be used: it is longer than the longest
                       // allowed, the file is UTF-16, or (the tally) it is not a number
  kNoInput = 66,       // a data file is missing, empty, unreadable or not a regular file
  kUnavailable = 69,   // the device library or one of its entry points cannot be found
  kSoftware = 70,      // an internal fault: memory exhausted, the process cannot be set up, the
                       // program's own directory cannot be found
  kCannotWrite = 73,   // the tally file cannot be written, or the new value not made lasting
  kIoError = 74,       // reading or locking a data file failed after it was opened
  kBusy = 75,          // a data file is held by another program: opened without sharing it
                       // (Windows) or locked by it for longer than the program waits
  kDeviceFailed = 76,  // the device did not take a command: the open or a write reported failure
  // Past the sysexits range, none of whose meanings fits, and apart from the statuses of timeout(1)
  // and the shells (124 to 127):
  kDeviceHung = 79,  // a call into the device library did not return in time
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
