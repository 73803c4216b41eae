#include "os/signal_facts.h"

#include <signal.h>

namespace portpulse {

static_assert(NSIG <= kSignalLimit, "a signal number the program could not be told of");

SignalFacts FactsOfSignal(int number) {
  SignalFacts facts;
  if (number < 1 || number >= NSIG) return facts;
  facts.exists = true;
  facts.ends_the_process = true;
  facts.can_be_caught = true;
  switch (number) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      facts.ends_the_process = false;  // ignored, or the process stops or goes on
      break;
    case SIGKILL:
      facts.can_be_caught = false;
      break;
    case SIGSTOP:
      facts.ends_the_process = false;
      facts.can_be_caught = false;
      break;
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGSYS:
      facts.dumps_core = true;
      facts.from_own_fault = true;
      break;
    case SIGPIPE:
      facts.from_own_write = true;
      break;
    case SIGXFSZ:
      facts.dumps_core = true;
      facts.from_own_write = true;
      break;
    case SIGQUIT:
      facts.dumps_core = true;
      facts.asks_to_end = true;
      break;
    case SIGXCPU:
      facts.dumps_core = true;
      break;
    case SIGHUP:
    case SIGINT:
    case SIGTERM:
      facts.asks_to_end = true;
      break;
    default:
      // The real-time signals below SIGRTMIN are the C library's (its threads' cancellation and
      // set-id calls); SIGRTMIN is a call, not a constant, for that reason.
      facts.kept_by_c_library = number > SIGSYS && number < SIGRTMIN;
      break;
  }
  return facts;
}

}  // namespace portpulse
