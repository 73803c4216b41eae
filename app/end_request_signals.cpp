/*
 * Builds a table, indexed by signal number, of which signals ask the run to end, and hands out
 * that one table.
 */
#include "app/end_request_signals.h"

#include "os/signal_facts.h"

namespace portpulse {
namespace {

SignalRules Made() {
  SignalRules rules{};
  for (int number = 1; number < kSignalLimit; ++number) {
    const SignalFacts facts = FactsOfSignal(number);
    SignalRule& rule = rules[static_cast<size_t>(number)];
    rule.is_request = facts.exists && facts.ends_the_process && facts.can_be_caught &&
                      !facts.from_own_fault && !facts.from_own_write && !facts.kept_by_c_library;
    // Needs is_request settled above: a signal that is no request gets neither of these two flags.
    rule.even_when_the_library_handles_it = rule.is_request && facts.asks_to_end;
    rule.ends_without_core = rule.is_request && facts.dumps_core;
  }
  return rules;
}

}  // namespace

const SignalRules& EndRequestSignals() {
  // Made once; later calls return the same table.
  static const SignalRules rules = Made();
  return rules;
}

}  // namespace portpulse
