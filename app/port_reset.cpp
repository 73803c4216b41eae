#include "app/port_reset.h"

#include <string>

#include "app/end_requests.h"
#include "app/left_set.h"
#include "app/reset_alone.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/program_files.h"
#include "device/commands.h"
#include "device/port_turn.h"
#include "os/monotonic_clock.h"
#include "os/report.h"

namespace portpulse {

int ResetPort() {
  const std::string port = ReadPortText();
  const DeviceSession::Command reset(ResetCommandFor(port), kPortMayStillBeSet);
  PortTurn turn;
  // A reset is safe at any moment; the turn is taken as a run's, so as not to cut another's pulse.
  turn.Take(port, NsFromMs(kPulseMs));
  AwaitEndRequestListeners();
  const ResetAloneOutcome outcome = ResetAloneOnItsOwn(turn, reset, port);
  if (outcome.noted != 0) return 0;  // the noted request decides the end
  const std::string found = turn.left_set()
                                ? "it had been left set by " + LeftSetBy(*turn.left_set())
                                : "nothing was known to be left set";
  if (!outcome.taken) {
    throw RunError(Failure::kDeviceFailed,
                   outcome.fault + "; the port may still be set (" + found + ")");
  }
  WriteOutput(ShownText("port " + QuotedBytes(port) + " reset: " + QuotedBytes(reset.bytes) +
                        " sent; " + found + "; " + kTallyNotTouched) +
              "\n");
  return 0;
}

}  // namespace portpulse
