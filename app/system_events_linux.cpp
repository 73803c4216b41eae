#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "app/system_events.h"
#include "common/os_error.h"
#include "common/run_error.h"

namespace portpulse {
namespace {

// The requests to end the program: every signal whose default action ends the process and that
// it may catch, save its own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS,
// and SIGXFSZ, which only its own writes could raise) and SIGPIPE, which is ignored.
sigset_t end_requests;

[[noreturn]] void FailToPrepare(const char* what) {
  throw RunError(Failure::kSoftware,
                 Describe("cannot prepare the process", what, OsErrorText(LastOsError())));
}

// A starter may leave 0, 1 or 2 closed; the next file opened would take that number, and the
// report meant for standard error would go into it (a device library's device, say).
void OpenClosedStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd) FailToPrepare("/dev/null");
  }
}

void HoldEveryEndRequest() {
  sigemptyset(&end_requests);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                     SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    sigaddset(&end_requests, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&end_requests, signal);
  // Set, not added to: a mask the starter passed down is replaced, so that what is not held here
  // keeps its usual effect. Done while the process has one thread, so every thread that a library
  // starts later inherits it and none can take a request to end in the held ones' place.
  if (pthread_sigmask(SIG_SETMASK, &end_requests, nullptr) != 0) FailToPrepare("signal mask");
}

// Whether the starter set `signal` to be ignored (nohup, a background job). Such a signal is held
// with the rest, since the kernel queues a blocked signal even when it is ignored, and dropped
// when it is taken, so that it stays as ignored as it was. Asked only when one comes: asking
// about every signal at the start would cost each run more than its own work.
bool StarterIgnores(int signal) {
  struct sigaction current;
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The scheduling the process had before the wait.
int normal_policy = -1;
sched_param normal_param;

}  // namespace

MonotonicNs MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<MonotonicNs>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void PrepareProcess() {
  OpenClosedStandardStreams();
  // A report written to a pipe whose reader has gone must fail as a write, not end the run before
  // its status is set.
  signal(SIGPIPE, SIG_IGN);
  HoldEveryEndRequest();
}

void SettleBeforeEnd() {}  // no thread of its own

void WatchEndRequests() {}  // signals need nothing more than being held

int EndRequested() {
  for (;;) {
    timespec now = {0, 0};
    siginfo_t info;
    int signal = sigtimedwait(&end_requests, &info, &now);
    if (signal <= 0) return 0;
    if (!StarterIgnores(signal)) return 128 + signal;
  }
}

void HoldEndRequests() {}  // held from the start

int WaitForDeadline(MonotonicNs deadline) {
  // The default slack of 50 us would make every wake-up late by that much.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  for (;;) {
    MonotonicNs left = deadline - MonotonicNow();
    if (left <= 0) return 0;
    timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                     static_cast<long>(left % 1'000'000'000)};
    // Needs no descriptor, so no limit on open files can make the wait deaf to requests.
    siginfo_t info;
    int signal = sigtimedwait(&end_requests, &info, &timeout);
    if (signal > 0 && !StarterIgnores(signal)) return 128 + signal;
    // Otherwise the time-out passed, the wait was interrupted or the signal is one the starter
    // ignores: look at the clock again.
  }
}

void RaiseUrgency() {
  normal_policy = sched_getscheduler(0);
  if (normal_policy < 0 || sched_getparam(0, &normal_param) != 0) {
    normal_policy = -1;
    return;
  }
  // The lowest real-time priority is enough to run before every ordinary process. Without the
  // privilege (EPERM) the wait stays as it was.
  sched_param urgent{};
  urgent.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (sched_setscheduler(0, SCHED_FIFO, &urgent) != 0) normal_policy = -1;
}

void RestoreUrgency() {
  if (normal_policy < 0) return;
  sched_setscheduler(0, normal_policy, &normal_param);
  normal_policy = -1;
}

}  // namespace portpulse
