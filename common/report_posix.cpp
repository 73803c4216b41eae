#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "common/report.h"

namespace portpulse {

void Report(const std::string& line) {
  // The line and its end in one call, so that reports of runs made at once never mix.
  char end[] = "\n";
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {end, 1}};
  size_t left = line.size() + 1;
  for (;;) {
    ssize_t count = writev(STDERR_FILENO, parts, 2);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // nowhere to report to; the exit status still tells
    left -= static_cast<size_t>(count);
    if (left == 0) return;
    // A short write: go on with what is left, part by part.
    for (iovec& part : parts) {
      size_t taken =
          static_cast<size_t>(count) < part.iov_len ? static_cast<size_t>(count) : part.iov_len;
      part.iov_base = static_cast<char*>(part.iov_base) + taken;
      part.iov_len -= taken;
      count -= static_cast<ssize_t>(taken);
    }
  }
}

}  // namespace portpulse
