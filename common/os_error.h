#pragma once

#include <string>

namespace portpulse {

/// The operating system's own text for an error code: errno on POSIX, GetLastError() on Windows.
std::string OsErrorText(unsigned long code);

/// The calling thread's last error code (errno or GetLastError()).
unsigned long LastOsError();

}  // namespace portpulse
