#include "app/reset_alone.h"

#include <optional>

#include "app/end_requests.h"
#include "app/left_set.h"
#include "app/run_record.h"
#include "common/event_ids.h"
#include "common/run_error.h"
#include "os/report.h"

namespace portpulse {

void NoteResetTaken(PortTurn& turn, const std::string& port, std::string& warning) {
  if (OsError unnoted = turn.NoteReset(); unnoted.failed()) {
    const std::string line = ResetNotNotedWarning(port, turn.where(), unnoted);
    ReportWarning(line, kResetNotNotedEvent);
    warning = RecordJoined(warning, line);
  }
}

bool SendResetAlone(DeviceSession& device, const DeviceSession::Command& reset, PortTurn& turn,
                    const std::string& port, std::string& warning) {
  if (!device.SendAlone(reset)) return false;
  NoteResetTaken(turn, port, warning);
  return true;
}

ResetAloneOutcome ResetAloneOnItsOwn(PortTurn& turn, const DeviceSession::Command& reset,
                                     const std::string& port) {
  ResetAloneOutcome outcome;
  DeviceSession device(ReclaimEndRequests);
  // From the open on, a request is noted: the device is closed before the end.
  std::optional<EndRequestsNoted> open;
  // It is sent for a port that may be set: a library that does not return leaves it so.
  device.Open(
      kNothingSentMayStillBeSet,
      [](void* noted) { static_cast<std::optional<EndRequestsNoted>*>(noted)->emplace(); }, &open);
  outcome.noted = open->noted();
  if (outcome.noted != 0) {
    device.Close("nothing was sent");
    return outcome;
  }
  outcome.taken = SendResetAlone(device, reset, turn, port, outcome.warning);
  outcome.fault = device.fault();
  device.Close(outcome.taken ? "the reset command was sent" : kPortMayStillBeSet);
  return outcome;
}

}  // namespace portpulse
