#pragma once

// What the system says of each of its signals: how its default action acts and where it comes
// from. Facts only; which of them ask the program to end is the program's to say. Windows has no
// signals: what reaches a Windows program in their stead is in end_request_hearing.h.

namespace portpulse {

/// One above the highest signal number the program may be told of.
inline constexpr int kSignalLimit = 65;

struct SignalFacts {
  bool exists = false;            // the system has a signal of this number
  bool ends_the_process = false;  // its default action ends a process
  bool dumps_core = false;        // ... and leaves a core
  bool can_be_caught = false;     // it may be blocked and given a handler
  bool from_own_fault = false;    // a fault of the process's own raises it (a bad access, abort)
  bool from_own_write = false;  // a write of its own raises it (a closed pipe, the file size limit)
  bool asks_to_end = false;     // how a terminal, a shell, a supervisor or a shutdown asks an end
  bool kept_by_c_library = false;  // the C library keeps it for its own threads' use
};

/// The facts of signal `number` (1 to kSignalLimit - 1); none exist for a number without a signal.
SignalFacts FactsOfSignal(int number);

}  // namespace portpulse
