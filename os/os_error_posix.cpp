#include <cerrno>
#include <cstring>

#include "os/os_error.h"

namespace portpulse {

std::string OsErrorText(unsigned long code, const std::string& /*file*/) {
  // strerror may share its buffer between threads, but only the main thread asks for texts (the
  // program's other threads keep error codes for it); strerror_r has two incompatible signatures
  // across C libraries.
  return std::strerror(static_cast<int>(code));
}

unsigned long LastOsError() { return static_cast<unsigned long>(errno); }

}  // namespace portpulse
