#pragma once

#include <string>

namespace portpulse {

/// A call to the system that failed, as an os/ service returns it: the system's code for why (0:
/// nothing failed) and what it was asked about (a path, or what it was to do), for the caller to
/// report.
struct OsError {
  unsigned long code = 0;
  std::string subject;
  bool failed() const { return code != 0; }
};

/// The operating system's own text for an error code: errno on POSIX, GetLastError() on Windows.
/// Where the system's message has a place for a file name (Windows' "%1"), `file` goes there.
std::string OsErrorText(unsigned long code, const std::string& file = "");

/// The calling thread's last error code (errno or GetLastError()).
unsigned long LastOsError();

}  // namespace portpulse
