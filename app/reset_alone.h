#pragma once

// The reset sent alone, outside any pulse: by a run that finds its port left set, and by --reset.
// Its bound is the device session's, its note the turn's, and its words are said here once.

#include <string>

#include "device/device_session.h"
#include "device/port_turn.h"

namespace portpulse {

/// The device took a reset of `port`: notes it in `turn`, so that no later run takes the port for
/// set. A reset the turn could not note is a warning, reported here and kept in `warning`
/// (joined to what it holds as the record joins them, RecordJoined): the next run resets the port
/// again first, which is safe.
void NoteResetTaken(PortTurn& turn, const std::string& port, std::string& warning);

/// Sends `reset` alone on the open `device` and, when the device took it, notes the reset in
/// `turn` (NoteResetTaken): true then.
bool SendResetAlone(DeviceSession& device, const DeviceSession::Command& reset, PortTurn& turn,
                    const std::string& port, std::string& warning);

/// What a reset alone with a device of its own came to.
struct ResetAloneOutcome {
  int noted = 0;        // the status of a request noted once the device was open (nothing was sent)
  bool taken = false;   // the device took the reset, and the turn's note of a set is gone
  std::string fault;    // why not, when the device did not take it
  std::string warning;  // a warning reported on the way (a reset the turn could not note)
};

/// Opens the device, sends `reset` alone as SendResetAlone does, and closes the device. Raises
/// RunError as the device steps do (the library missing, a call that overran its bound ends the
/// run at once).
ResetAloneOutcome ResetAloneOnItsOwn(PortTurn& turn, const DeviceSession::Command& reset,
                                     const std::string& port);

}  // namespace portpulse
