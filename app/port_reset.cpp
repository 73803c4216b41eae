#include "app/port_reset.h"

#include <optional>
#include <string>

#include "app/end_requests.h"
#include "app/left_set.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/program_files.h"
#include "device/commands.h"
#include "device/device_session.h"
#include "device/port_turn.h"
#include "os/monotonic_clock.h"
#include "os/report.h"

namespace portpulse {

int ResetPort() {
  const std::string port = ReadPortText();
  const DeviceSession::Command reset(ResetCommandFor(port), "the port may still be set");
  PortTurn turn;
  // A reset is safe at any moment; the turn is taken as a run's, so as not to cut another's pulse.
  turn.Take(port, NsFromMs(kPulseMs));
  AwaitEndRequestListeners();
  DeviceSession device(ReclaimEndRequests);
  // From the open on, a request is noted: the device is closed before the end.
  std::optional<EndRequestsNoted> open;
  device.Open(
      reset, [](void* noted) { static_cast<std::optional<EndRequestsNoted>*>(noted)->emplace(); },
      &open);
  if (open->noted() != 0) {
    device.Close("nothing was sent");
    return 0;  // the noted request decides the end
  }
  const bool taken = device.SendAlone(reset);
  if (taken) turn.NoteReset();
  device.Close("the reset command was sent");
  const std::string found = turn.left_set()
                                ? "it had been left set by " + LeftSetBy(*turn.left_set())
                                : "nothing was known to be left set";
  if (!taken) {
    throw RunError(Failure::kDeviceFailed,
                   device.fault() + "; the port may still be set (" + found + ")");
  }
  WriteOutput(ShownText("port " + QuotedBytes(port) + " reset: " + QuotedBytes(reset.bytes) +
                        " sent; " + found + "; the tally was not touched") +
              "\n");
  return 0;
}

}  // namespace portpulse
