#pragma once

// What the program says of a port that a run left set: it ended (killed, or crashed in the device
// library) between its set and its reset's return.

#include <string>

#include "device/port_turn.h"

namespace portpulse {

/// "process 4711, which ended without its reset (set at 2027-01-03T10:15:02.120+01:00)", with
/// what of it is known.
std::string LeftSetBy(const LeftSet& set);

/// The warning of a run that found `port` left set and reset it before its own pulse: one report
/// line.
std::string LeftSetWarning(const std::string& port, const LeftSet& set);

/// What --check says of a port that may be set: one line.
std::string MaybeSetLine(const std::string& port, const LeftSet& set);

}  // namespace portpulse
