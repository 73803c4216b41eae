#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "os/background_thread.h"
#include "os/deadline.h"
#include "os/end_request_hearing.h"
#include "os/os_error.h"
#include "os/process_end.h"

// The signals the program's rules name are the requests. Every one of them is blocked in every
// thread from the start of main (a library's threads inherit the mask), and a thread of the
// program's own takes them with sigwaitinfo, which needs no descriptor. Handlers for them are a
// backstop: a library that unblocks signals in a thread lets a request be delivered there, and the
// handler still takes it as a request instead of the default action ending the process with the
// port set. A signal for which the library installs a handler of its own is the library's, not a
// request: it stays held and taken like the others, and the library's handler is run by the thread
// that took it; a request all the same afterwards where its rule says so.

namespace portpulse {
namespace {

sigset_t end_requests;
EndRequestTaker taker = nullptr;
const SignalRules* rules = nullptr;  // set before any request can be taken, and never again

// Hands the request that `signal` is to the program.
void Take(int signal) { taker(EndRequest{EndRequest::Kind::kSignal, signal}); }

const SignalRule& RuleOf(int signal) {
  assert(rules != nullptr && signal > 0 && signal < NSIG);
  return (*rules)[static_cast<size_t>(signal)];
}

void FillEndRequests() {
  sigemptyset(&end_requests);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (RuleOf(signal).is_request) sigaddset(&end_requests, signal);
  }
}

// Whether the starter set `signal` to be ignored (nohup, a background job). Such a signal is held
// with the rest, since the kernel queues a blocked signal even when it is ignored, and dropped
// when it is taken, so that it stays as ignored as it was. Asked only when one comes.
bool StarterIgnores(int signal) {
  struct sigaction current;
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void OnEndSignal(int signal) {
  int saved = errno;
  Take(signal);
  errno = saved;
}

// A handler for every request the starter did not ignore; an ignored one stays ignored. One call
// for each: an ignored signal gets its SIG_IGN back at once, and since every request is blocked
// meanwhile, nothing reaches the handler in between (putting SIG_IGN back drops what was pending,
// as ignoring it would have).
void InstallBackstopHandlers() {
  struct sigaction handler = {};
  handler.sa_handler = OnEndSignal;
  // Every request is blocked while one is handled; no SA_RESTART is needed, as only the
  // library's own threads, never the program's, can be interrupted.
  handler.sa_mask = end_requests;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&end_requests, signal) != 1) continue;
    struct sigaction before;
    if (sigaction(signal, &handler, &before) == 0 && before.sa_handler == SIG_IGN) {
      sigaction(signal, &before, nullptr);
    }
  }
}

// Whether `action` is a handler of the device library's: neither ours nor a default or ignore.
bool IsLibrarysHandler(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) return true;  // ours takes no siginfo
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN &&
         action.sa_handler != OnEndSignal;
}

// For a signal taken as it waited (`info`): if the device library has a handler of its own for it,
// the signal is the library's, and its handler is run here, as the signal's delivery to this thread
// would have run it; true then. Asked of each signal as it is taken, so that no look at every
// request's handler is on the path to the set command; the signals stay held in the program's
// threads, whose waits take them promptly.
bool HandledByTheLibrary(int signal, siginfo_t& info) {
  struct sigaction now;
  if (sigaction(signal, nullptr, &now) != 0 || !IsLibrarysHandler(now)) return false;
  if ((now.sa_flags & SA_SIGINFO) != 0) {
    now.sa_sigaction(signal, &info, nullptr);
  } else {
    now.sa_handler(signal);
  }
  return true;
}

// A signal taken as it waited (`info`): one the library has a handler for is run by it, and is no
// request unless its rule says it is one even then; one the starter set to be ignored, dropped;
// any other, a request.
void TakeSignal(int signal, siginfo_t& info) {
  if (HandledByTheLibrary(signal, info)) {
    if (!RuleOf(signal).even_when_the_library_handles_it) return;
  } else if (StarterIgnores(signal)) {
    return;
  }
  Take(signal);
}

void TakePendingEndRequests() {
  // A signal meant for this thread alone (raised in it) is seen only here; one for the process may
  // be taken here or by the thread that hears them, to the same effect.
  for (;;) {
    timespec now = {0, 0};
    siginfo_t info;
    int signal = sigtimedwait(&end_requests, &info, &now);
    if (signal <= 0) return;
    TakeSignal(signal, info);
  }
}

// The program's one helper thread: it hears the requests sent to the process, and between them,
// at the end of each of the watch's slices, bounds the step going on (deadline.h), so that a step
// that begins needs no wake.
void HearSignalsAndWatchSteps() {
  for (;;) {
    const MonotonicNs wait = WatchBoundedSteps();
    timespec slice = {static_cast<time_t>(wait / 1'000'000'000),
                      static_cast<long>(wait % 1'000'000'000)};
    siginfo_t info;
    int signal = sigtimedwait(&end_requests, &info, &slice);
    if (signal > 0) TakeSignal(signal, info);
  }
}

}  // namespace

// Ends the process by `signal` itself, as its default action would have, so that the starter sees
// what it asked for. Safe in a signal handler.
void EndAsRequested(int status, int signal) {
  if (RuleOf(signal).ends_without_core) {
    // Also where cores go to a program rather than a file.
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
  EndProcessNow(status);  // not reached: the signal ends it as it is unblocked
}

OsError StartHearingEndRequests(EndRequestTaker take, const SignalRules& signal_rules,
                                MonotonicNs /*wait_limit*/) {
  taker = take;
  rules = &signal_rules;
  FillEndRequests();
  // Set, not added to: a mask the starter passed down is replaced, so that what is not held here
  // keeps its usual effect. Done while the process has one thread, so that every thread started
  // later, a library's included, inherits it.
  if (int error = pthread_sigmask(SIG_SETMASK, &end_requests, nullptr); error != 0) {
    return {static_cast<unsigned long>(error), "pthread_sigmask"};
  }
  // A request already there at the start (a starter that blocked it and raised it) ends the run
  // here, by its signal, before a second thread exists that could take it in a later phase.
  TakePendingEndRequests();
  // Before a second thread exists, so that no request is taken while they are put in: one
  // installed after the run put a signal's default action back, to end by it, would take the
  // signal instead. One call for each request, a few microseconds in all.
  InstallBackstopHandlers();
  return StartBackgroundThread(HearSignalsAndWatchSteps);
}

OsError WaitForEveryRequestListener() { return {}; }  // there already

void ReclaimEndRequests() {
  pthread_sigmask(SIG_SETMASK, &end_requests, nullptr);
  TakePendingEndRequests();
}

void ExitInOrder(int status) { std::exit(status); }

}  // namespace portpulse
