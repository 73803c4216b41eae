#include "app/form1.h"

#include <string>

#include "app/end_requests.h"
#include "common/run_error.h"
#include "os/monotonic_clock.h"
#include "os/thread_urgency.h"

namespace portpulse {

void Form1::Open_Click() {
  // The device is open: from here on a request is noted, so that the device is closed, and once
  // the set command is out, the port reset.
  device_.Open(
      *set_command_, [](void* form) { static_cast<Form1*>(form)->device_open_.emplace(); }, this);
  if (int status = device_open_->noted(); status != 0) {
    CloseAfterError();
    End(status);
    return;
  }
  Write_Click();
}

void Form1::Write_Click() {
  try {
    // Taken before the write, so that the pulse's length in a report or the record is never less
    // than the device's (the watch records it too, if the set or the reset hangs).
    record_.set_at = MonotonicNow();
    device_.SendSet(*set_command_, *reset_command_);
  } catch (...) {
    CloseAfterError();
    throw;
  }
  Timer1.SetEnabled(true);
}

void Form1::Timer1_Timer() {
  Timer1.SetEnabled(false);  // first, so that the run sees exactly one tick
  Read_Click();
}

void Form1::Read_Click() {
  device_.SendReset();
  record_.reset_at = MonotonicNow();
  port_turn_.NoteReset();
  // The urgent part is over: a library that busy-polls while it closes must not starve its own
  // threads.
  RestoreUrgency();
  Close_Click();
}

void Form1::Close_Click() {
  device_.Close("the reset command was sent");
  End();
  // The run went on as if the device had taken everything; its end says it did not, so that no
  // scheduler or script takes a pulse that never happened for one that did.
  if (!device_.fault().empty()) {
    throw RunError(Failure::kDeviceFailed, device_.fault());
  }
  // The one end an unattended run must leave a trace of, in the event log: the request still
  // decides the status.
  if (cut_short_by_session_end_) {
    throw RunError(Failure::kDeviceFailed,
                   "the pulse was cut short by the end of the session: the port was reset after " +
                       std::to_string(WholeMsOf(record_.reset_at - record_.set_at)) + " ms");
  }
}

void Form1::Form_Unload() {
  // A shorter pulse is better than a port left set.
  if (Timer1.Enabled()) {
    Timer1.SetEnabled(false);
    cut_short_by_session_end_ = SessionEnded();
    Read_Click();
  }
}

void Form1::CloseAfterError() {
  try {
    device_.Close("nothing was sent");
  } catch (const RunError&) {
    // The error that ended the run is the one to report; this one has the same cause.
  }
}

}  // namespace portpulse
