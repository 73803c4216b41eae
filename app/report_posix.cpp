#include <unistd.h>

#include <cerrno>

#include "app/report.h"

namespace portpulse {

void Report(const std::string& line) {
  std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t count = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // nowhere to report to; the exit status still tells
    done += static_cast<size_t>(count);
  }
}

}  // namespace portpulse
