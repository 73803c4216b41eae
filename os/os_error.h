#pragma once

#include <string>

namespace portpulse {

/// The operating system's own text for an error code: errno on POSIX, GetLastError() on Windows.
/// Where the system's message has a place for a file name (Windows' "%1"), `file` goes there.
std::string OsErrorText(unsigned long code, const std::string& file = "");

/// The calling thread's last error code (errno or GetLastError()).
unsigned long LastOsError();

}  // namespace portpulse
