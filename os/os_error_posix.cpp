#include <cerrno>
#include <cstring>

#include "os/os_error.h"

namespace portpulse {

std::string OsErrorText(unsigned long code, const std::string& /*file*/) {
  // strerror is not thread-safe, but the program has one thread; strerror_r has two incompatible
  // signatures across C libraries.
  return std::strerror(static_cast<int>(code));
}

unsigned long LastOsError() { return static_cast<unsigned long>(errno); }

}  // namespace portpulse
