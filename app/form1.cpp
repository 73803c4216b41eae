#include "app/form1.h"

#include <optional>
#include <string>

#include "app/end_requests.h"
#include "app/left_set.h"
#include "app/memory_aside.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/program_files.h"
#include "device/commands.h"
#include "os/monotonic_clock.h"
#include "os/report.h"
#include "os/thread_urgency.h"

namespace portpulse {

Form1::Form1(RunRecord& record) : Form("Form1"), record_(record) {
  Timer1.Tick = [this] { Timer1_Timer(); };
}

void Form1::Form_Load() {
  // The port text is joined as it stands: not trimmed, not parsed.
  const std::string port = ReadPortText();
  record_.port = port;
  txtCommand.Text = SetCommandFor(port);
  txtResponse.Text = ResetCommandFor(port);
  // What the run needs of its own is had before anything changes, so that after the tally's
  // rewrite only the device, its library and requests to end the run decide how it ends. (Its
  // helper thread, which hears requests and bounds the waits, exists from the start.)
  SetMemoryAside();
  set_command_.emplace(txtCommand.Text, "the port may be set");
  reset_command_.emplace(txtResponse.Text, "the port may still be set");
  // Runs that pulse this port take turns, and each run's pulse is its own: the tally counts
  // pulses that the device made apart from each other's. While the run waits, nothing is changed.
  port_turn_.Take(port, NsFromMs(Timer1.Interval()));
  // Every way a request comes is there before anything lasting is done: made meanwhile, alongside
  // the files' work and the wait for the turn.
  AwaitEndRequestListeners();
  // A test pulse, for wiring a relay, is made like any other but never counted.
  if (record_.counts) {
    if (int status = AdvanceTally(); status != 0) {
      End(status);
      return;
    }
  }
  Open_Click();
}

int Form1::AdvanceTally() {
  // Counted before the device is touched, so that a run counts even when the device fails. A
  // request to end that comes while the tally is rewritten waits for the rewrite, then ends the
  // run here.
  std::optional<EndRequestsNoted> rewrite;
  UpdateTally(
      /*on_rewrite=*/
      [&rewrite] {
        ReclaimEndRequests();  // a request that came before the rewrite still ends the run at once
        rewrite.emplace();
      },
      record_.tally);
  return rewrite ? rewrite->noted() : 0;
}

void Form1::Open_Click() {
  // The device is open: from here on a request is noted, so that the device is closed, and once
  // the set command is out, the port reset.
  const bool left_set = port_turn_.left_set().has_value();
  device_.Open(
      left_set ? *reset_command_ : *set_command_,
      [](void* form) { static_cast<Form1*>(form)->device_open_.emplace(); }, this);
  if (int status = device_open_->noted(); status != 0) {
    CloseAfterError();
    End(status);
    return;
  }
  if (left_set && !ResetWhatWasLeftSet()) return;
  Write_Click();
}

bool Form1::ResetWhatWasLeftSet() {
  // A set on a port that is still set would join the two pulses into one, and lose the low between
  // them that tells them apart: the reset goes out first, alone.
  const LeftSet& left = *port_turn_.left_set();
  if (!device_.SendAlone(*reset_command_)) {
    // The port may still be set: nothing more is sent, and the turn keeps its note, so that the
    // next run tries again.
    CloseAfterError("the port may still be set");
    throw RunError(Failure::kDeviceFailed,
                   device_.fault() + "; port " + QuotedBytes(*record_.port) + " was left set by " +
                       LeftSetBy(left) +
                       " and may still be set: nothing more was sent, and the next run resets it "
                       "first");
  }
  const MonotonicNs reset_back = MonotonicNow();
  port_turn_.NoteReset();
  // Said while the port is low anyway.
  record_.warning = LeftSetWarning(*record_.port, left);
  ReportWarning(record_.warning);
  if (int status = AwaitTimeOrEndRequest(reset_back + NsFromMs(Timer1.Interval())); status != 0) {
    CloseAfterError("the port was reset");
    End(status);
    return false;
  }
  return true;
}

void Form1::Write_Click() {
  try {
    // Noted in the turn first: a run that ends before the reset comes back (killed, or crashed in
    // the library) leaves the next one to reset the port before its own pulse.
    port_turn_.NoteSet(/*test_pulse=*/!record_.counts);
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

void Form1::CloseAfterError(const char* meaning) {
  try {
    device_.Close(meaning);
  } catch (const RunError&) {
    // The error that ended the run is the one to report; this one has the same cause.
  }
}

}  // namespace portpulse
