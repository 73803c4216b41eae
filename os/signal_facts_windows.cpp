#include "os/signal_facts.h"

namespace portpulse {

SignalFacts FactsOfSignal(int /*number*/) { return {}; }  // no signals ask a Windows program

}  // namespace portpulse
