#include "app/form1.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/end_requests.h"
#include "app/left_set.h"
#include "app/memory_aside.h"
#include "app/reset_alone.h"
#include "common/event_ids.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/program_files.h"
#include "device/commands.h"
#include "device/module1.h"
#include "os/monotonic_clock.h"
#include "os/os_error.h"
#include "os/report.h"
#include "os/thread_urgency.h"

namespace portpulse {

// A command is two letters and a port text of the longest first line a data file may have: its
// length fits the device library's 32-bit byte count.
static_assert(kMostLineBytes + 2 <= static_cast<size_t>(INT32_MAX));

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
  set_command_.emplace(txtCommand.Text, kPortMayBeSet);
  reset_command_.emplace(txtResponse.Text, kPortMayStillBeSet);
  // Runs that pulse this port take turns, and each run's pulse is its own: the tally counts
  // pulses that the device made apart from each other's. While the run waits, nothing is changed.
  port_turn_.Take(port, NsFromMs(Timer1.Interval()));
  // Every way a request comes is there before anything lasting is done: made meanwhile, alongside
  // the files' work and the wait for the turn.
  AwaitEndRequestListeners();
  // A test pulse, for wiring a relay, is made like any other but never counted.
  if (record_.counts) {
    int status = 0;
    try {
      status = AdvanceTally();
    } catch (const RunError& failed) {
      // The run makes no pulse of its own; a port its turn's last holder left set is put right
      // all the same, or said to be set.
      if (!port_turn_.left_set()) throw;
      throw RunError(failed.failure(), failed.what() + ResetLeftSetAlone());
    }
    if (status != 0) {
      End(status);
      return;
    }
  }
  Open_Click();
}

std::string Form1::ResetLeftSetAlone() {
  const std::string& port = *record_.port;
  const std::string left = "; " + HadBeenLeftSet(port, *port_turn_.left_set());
  try {
    const ResetAloneOutcome reset = ResetAloneOnItsOwn(port_turn_, *reset_command_, port);
    if (!reset.warning.empty()) record_.warning = reset.warning;
    if (reset.taken) return left + ": it was reset, and nothing more was sent";
    // A request that came with the open closed the device before the reset.
    const std::string why = reset.noted != 0 ? "asked to end before its reset" : reset.fault;
    return left + "; " + why + "; " + MayStillBeSet(port);
  } catch (const RunError& device) {
    return left + "; " + device.what() + "; " + MayStillBeSet(port);
  }
}

int Form1::AdvanceTally() {
  // Counted before the device is touched, so that a run counts even when the device fails. A
  // request to end that comes while the tally is rewritten waits for the rewrite, then ends the
  // run here.
  std::optional<EndRequestsNoted> rewrite;
  // A lock that another program holds past its bound ends the run there and then, with no reset
  // alone: its report says what that leaves of a port left set.
  const std::string held_too_long =
      port_turn_.left_set() ? "; " + HadBeenLeftSet(*record_.port, *port_turn_.left_set()) + "; " +
                                  MayStillBeSet(*record_.port)
                            : std::string();
  UpdateTally(
      /*on_rewrite=*/
      [&rewrite] {
        ReclaimEndRequests();  // a request that came before the rewrite still ends the run at once
        rewrite.emplace();
      },
      record_.tally, held_too_long);
  return rewrite ? rewrite->noted() : 0;
}

void Form1::Open_Click() {
  // The device is open: from here on a request is noted, so that the device is closed, and once
  // the set command is out, the port reset.
  const bool left_set = port_turn_.left_set().has_value();
  device_.Open(
      left_set ? kNothingSentMayStillBeSet : "nothing was sent",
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
  // Said while the port is low anyway, once it is.
  std::string unnoted;
  if (!SendResetAlone(device_, *reset_command_, port_turn_, *record_.port, unnoted)) {
    // The port may still be set: nothing more is sent, and the turn keeps its note, so that the
    // next run tries again.
    CloseAfterError(kPortMayStillBeSet);
    throw RunError(Failure::kDeviceFailed,
                   device_.fault() + "; port " + QuotedBytes(*record_.port) + " was left set by " +
                       LeftSetBy(left) +
                       " and may still be set: nothing more was sent, and the next run resets it "
                       "first ('portpulse --reset' resets it now)");
  }
  const MonotonicNs reset_back = MonotonicNow();
  record_.warning = LeftSetWarning(*record_.port, left);
  ReportWarning(record_.warning, kPortLeftSetEvent);
  record_.warning = RecordJoined(record_.warning, unnoted);
  if (int status = AwaitTimeOrEndRequest(reset_back + NsFromMs(Timer1.Interval())); status != 0) {
    CloseAfterError("the port was reset");
    End(status);
    return false;
  }
  return true;
}

void Form1::Write_Click() {
  try {
    // Looked up before the note, so that a library without it leaves no note of a set that never
    // went out.
    BindWriteAduDevice();
    // Noted in the turn first: a run that ends before the reset comes back (killed, or crashed in
    // the library) leaves the next one to reset the port before its own pulse. A set that no later
    // run could know of does not go out. One that reaches no device (the open gave none) sets
    // nothing, and is not noted.
    record_.device_found = device_.found_device();
    OsError unnoted;
    if (device_.found_device()) unnoted = port_turn_.NoteSet(/*test_pulse=*/!record_.counts);
    if (unnoted.failed()) {
      port_turn_.TakeNoteBack();  // what of the note was written, if any
      throw RunError(
          Failure::kIoError,
          Describe("cannot note the set of port " + QuotedBytes(*record_.port) + " in its turn",
                   port_turn_.where(), GivenReason(OsErrorText(unnoted))) +
              "; nothing was sent" + (record_.counts ? " (the tally advanced)" : ""));
    }
    // Taken before the write, so that the pulse's length in a report or the record is never less
    // than the device's (the watch records it too, if the set or the reset hangs).
    record_.set_at = MonotonicNow();
    device_.SendSet(*set_command_, *reset_command_);
    faulted_before_reset_ = !device_.fault().empty();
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
  reset_taken_ = device_.SendReset();
  record_.reset_at = MonotonicNow();
  // A reset the device did not take leaves the port as it may be, set: the note stays, and the
  // next run resets it first.
  if (reset_taken_) NoteResetTaken(port_turn_, *record_.port, record_.warning);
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
    std::string report = device_.fault();
    if (!reset_taken_ && device_.found_device()) {
      // The fault named the set, where that came first.
      if (faulted_before_reset_) report += "; nor did it take " + QuotedBytes(txtResponse.Text);
      report += "; " + MayStillBeSet(*record_.port);
    }
    throw RunError(Failure::kDeviceFailed, report);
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
