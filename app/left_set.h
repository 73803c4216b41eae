#pragma once

// What the program says of a port that a run left set: it ended (killed, or crashed in the device
// library) between its set and its reset's return.

#include <string>

#include "device/port_turn.h"
#include "os/os_error.h"

namespace portpulse {

/// "process 4711 (a run), which ended without a reset that the device took (set at
/// 2027-01-03T10:15:02.120+01:00)", with what of it is known: killed or crashed before its reset
/// came back, or its reset refused by the device.
std::string LeftSetBy(const LeftSet& set);

/// The warning of a run that found `port` left set and reset it before its own pulse: one report
/// line.
std::string LeftSetWarning(const std::string& port, const LeftSet& set);

/// The warning of a reset that the device took and the turn `where` could not note (`error`): the
/// next run resets the port again first.
std::string ResetNotNotedWarning(const std::string& port, const std::string& where,
                                 const OsError& error);

/// 'port "2" had been left set by process 4711 (a run), ...': what the report of a start that ends
/// before its own pulse says of the port its turn found left set.
std::string HadBeenLeftSet(const std::string& port, const LeftSet& set);

/// What a report adds where a port may still be set: what puts it right.
std::string MayStillBeSet(const std::string& port);

/// What --check says of a port that may be set: one line.
std::string MaybeSetLine(const std::string& port, const LeftSet& set);

}  // namespace portpulse
