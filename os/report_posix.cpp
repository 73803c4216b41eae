#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/report.h"

namespace portpulse {

namespace {

// `text` and `end` in one call, so that the reports of runs made at once never mix.
void WriteAll(int fd, const std::string& text, const char* end) {
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                    {const_cast<char*>(end), std::strlen(end)}};
  size_t left = parts[0].iov_len + parts[1].iov_len;
  for (;;) {
    ssize_t count = writev(fd, parts, 2);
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

}  // namespace

// The system's log has no place for portpulse's lines: standard error is where they go.
void Report(const std::string& line, int /*event_id*/) { WriteAll(STDERR_FILENO, line, "\n"); }

void ReportWarning(const std::string& line, int event_id) { Report(line, event_id); }

void WriteOutput(const std::string& text) { WriteAll(STDOUT_FILENO, text, ""); }

void WriteError(const std::string& line) { WriteAll(STDERR_FILENO, line, "\n"); }

}  // namespace portpulse
