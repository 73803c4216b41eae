#pragma once

namespace portpulse {

/// --reset, for a technician whose relay stays on: takes the port's turn as a run does, opens the
/// device, sends the reset command alone and closes it; the turn then knows the port is low. Reads
/// no tally and counts nothing. Says on standard output what it sent and what it found, and returns
/// 0; raises the RunError that a run would meet at the same step (the device's failure among them).
int ResetPort();

}  // namespace portpulse
