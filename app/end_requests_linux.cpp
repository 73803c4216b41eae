#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "app/end_requests.h"
#include "app/end_requests_platform.h"
#include "common/background_thread.h"
#include "common/futex_linux.h"
#include "common/os_error.h"
#include "common/run_error.h"

// Signals are the requests. Every one of them is blocked in every thread from the start of main
// (a library's threads inherit the mask), and a thread of the program's own takes them with
// sigwaitinfo, which needs no descriptor. Handlers for them are a backstop: a library that
// unblocks signals in a thread lets a request be delivered there, and the handler still takes it
// as a request instead of the default action ending the process with the port set.

namespace portpulse {
namespace {

sigset_t end_requests;

// Set by the watch once its handlers are in place; futex word.
std::atomic<uint32_t> listeners_ready{0};

void FillEndRequests() {
  sigemptyset(&end_requests);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                     SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    sigaddset(&end_requests, signal);
  }
  // SIGRTMIN is above the C library's own two real-time signals, which it keeps for itself.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&end_requests, signal);
}

// Whether the starter set `signal` to be ignored (nohup, a background job). Such a signal is held
// with the rest, since the kernel queues a blocked signal even when it is ignored, and dropped
// when it is taken, so that it stays as ignored as it was. Asked only when one comes.
bool StarterIgnores(int signal) {
  struct sigaction current;
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

bool DumpsCore(int signal) {
  switch (signal) {
    case SIGQUIT:
    case SIGXCPU:
      return true;
    default:
      return false;
  }
}

void OnEndSignal(int signal) {
  int saved = errno;
  TakeEndRequest(128 + signal);
  errno = saved;
}

// A handler for every request the starter did not ignore; an ignored one stays ignored.
void InstallBackstopHandlers() {
  struct sigaction handler = {};
  handler.sa_handler = OnEndSignal;
  // Every request is blocked while one is handled; no SA_RESTART is needed, as only the
  // library's own threads, never the program's, can be interrupted.
  handler.sa_mask = end_requests;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&end_requests, signal) != 1) continue;
    // Asked first, rather than put back after, so that an ignored signal never has a handler.
    if (!StarterIgnores(signal)) sigaction(signal, &handler, nullptr);
  }
}

void Watch() {
  InstallBackstopHandlers();
  listeners_ready.store(1);
  FutexWakeAll(&listeners_ready);
  for (;;) {
    siginfo_t info;
    int signal = sigwaitinfo(&end_requests, &info);
    if (signal > 0 && !StarterIgnores(signal)) TakeEndRequest(128 + signal);
  }
}

// Ends the process by `signal` itself, as its default action would have, so that the starter sees
// what it asked for. Safe in a signal handler.
[[noreturn]] void EndBySignal(int signal) {
  if (DumpsCore(signal)) {
    // An orderly stop leaves no core, also where cores go to a program rather than a file.
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
  }
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigaction(signal, &plain, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  raise(signal);  // pending for this thread, which holds it
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + signal);  // not reached: the signal ends the process as it is unblocked
}

}  // namespace

void HearEndRequests() {
  FillEndRequests();
  // Set, not added to: a mask the starter passed down is replaced, so that what is not held here
  // keeps its usual effect. Done while the process has one thread, so that every thread started
  // later, a library's included, inherits it.
  if (int error = pthread_sigmask(SIG_SETMASK, &end_requests, nullptr); error != 0) {
    throw RunError(Failure::kSoftware, Describe("cannot prepare the process", "signal mask",
                                                OsErrorText(static_cast<unsigned long>(error))));
  }
  if (unsigned long error = StartBackgroundThread(Watch); error != 0) {
    throw RunError(Failure::kSoftware,
                   Describe("cannot prepare the process", "the thread that hears signals",
                            OsErrorText(error)));
  }
}

void AwaitEndRequestListeners() {
  while (listeners_ready.load() == 0) FutexWait(&listeners_ready, 0, -1);
}

void ReclaimEndRequests() {
  pthread_sigmask(SIG_SETMASK, &end_requests, nullptr);
  TakePendingEndRequests();
}

void TakePendingEndRequests() {
  // A signal meant for this thread alone (raised in it) is seen only here; one for the process may
  // be taken here or by the watch, to the same effect.
  for (;;) {
    timespec now = {0, 0};
    siginfo_t info;
    int signal = sigtimedwait(&end_requests, &info, &now);
    if (signal <= 0) return;
    if (!StarterIgnores(signal)) TakeEndRequest(128 + signal);
  }
}

void EndAtOnceForRequest(int status) { EndBySignal(status - 128); }

void EndProcess(int status, bool requested) {
  if (requested) EndBySignal(status - 128);
  std::exit(status);
}

void AwaitTheEnd() {
  for (;;) pause();
}

}  // namespace portpulse
