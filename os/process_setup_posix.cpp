#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "os/os_error.h"
#include "os/process_setup.h"

namespace portpulse {
namespace {

// A starter may leave 0, 1 or 2 closed; the next file opened would take that number, and the
// report meant for standard error would go into it (a device library's device, say).
OsError OpenClosedStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", O_RDWR) != fd) return {LastOsError(), "/dev/null"};
  }
  return {};
}

}  // namespace

OsError ReadyTheProcess() {
  if (OsError error = OpenClosedStandardStreams(); error.failed()) return error;
  // A report written to a pipe whose reader has gone, or to a log file past the file-size limit,
  // must fail as a write, not end the run with a status that reads as a request to end it. (The
  // tally's rewrite checks the limit before it writes.)
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  return {};
}

}  // namespace portpulse
