#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "app/system_events.h"

namespace portpulse {
namespace {

int end_request_fd = -1;

}  // namespace

MonotonicNs MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<MonotonicNs>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void HoldEndRequests() {
  if (end_request_fd >= 0) return;
  sigset_t requests;
  sigemptyset(&requests);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // One the starter chose to ignore (nohup, a background job) stays ignored: blocking it would
    // make the kernel queue it after all.
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&requests, signal);
    }
  }
  // Without the descriptor the requests could not be seen, so they are only blocked once it exists;
  // failing that they keep ending the program at once.
  end_request_fd = signalfd(-1, &requests, SFD_CLOEXEC | SFD_NONBLOCK);
  if (end_request_fd >= 0) sigprocmask(SIG_BLOCK, &requests, nullptr);
}

int WaitForDeadline(MonotonicNs deadline) {
  // The default slack of 50 us would make every wake-up late by that much.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  pollfd request{end_request_fd, POLLIN, 0};
  for (;;) {
    MonotonicNs left = deadline - MonotonicNow();
    if (left <= 0) return 0;
    timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                     static_cast<long>(left % 1'000'000'000)};
    int ready = ppoll(&request, end_request_fd >= 0 ? 1 : 0, &timeout, nullptr);
    if (ready > 0) {
      signalfd_siginfo info;
      if (read(end_request_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        return 128 + static_cast<int>(info.ssi_signo);
      }
    }
    // Otherwise the time-out passed or a signal we do not hold interrupted the wait: look again.
  }
}

}  // namespace portpulse
