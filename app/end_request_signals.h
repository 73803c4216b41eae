#pragma once

// Which signals ask the run to end, made from what the system says of each (os/signal_facts.h).

#include "os/end_request_hearing.h"

namespace portpulse {

/// The run's rules for every signal. A request is a signal whose default action would end the
/// process, that can be caught, and that comes from outside: not the program's own fault (it
/// cannot go on after one), not one of its own writes (those fail as writes), and none that the
/// C library keeps for itself. The signals by which a terminal, a shell, a supervisor or a
/// shutdown asks a program to end are requests even where the device library has a handler for
/// them, since the library cannot know that its process has a port to reset. A run that a request
/// ends in order leaves no core, though the signal's own action would leave one: nothing failed.
/// Made on the first call, which must come before a second thread exists.
const SignalRules& EndRequestSignals();

}  // namespace portpulse
