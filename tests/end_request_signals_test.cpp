#include "app/end_request_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <set>

namespace portpulse {
namespace {

// The rules are made from the system's facts; held here against the signals as a Linux user
// knows them, so that a fact set wrong (a fault's signal taken for a request, the C library's own
// signals taken from it, a core left by an orderly stop) shows by name.
TEST(EndRequestSignalsTest, AreWhatAsksFromOutsideAndWouldEndTheProcess) {
  std::set<int> requests = {SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                            SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) requests.insert(signal);
  const std::set<int> even_when_the_library_handles_it = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
  const std::set<int> without_core = {SIGQUIT, SIGXCPU};

  const SignalRules& rules = EndRequestSignals();
  for (int signal = 0; signal < kSignalLimit; ++signal) {
    const SignalRule& rule = rules[static_cast<size_t>(signal)];
    SCOPED_TRACE(signal);
    EXPECT_EQ(rule.is_request, requests.contains(signal));
    EXPECT_EQ(rule.even_when_the_library_handles_it,
              even_when_the_library_handles_it.contains(signal));
    EXPECT_EQ(rule.ends_without_core, without_core.contains(signal));
  }
}

}  // namespace
}  // namespace portpulse
