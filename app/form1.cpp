#include "app/form1.h"

#include <string>

#include "app/end_requests.h"
#include "app/memory_aside.h"
#include "app/timed_wait.h"
#include "common/deadline.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/datafiles.h"
#include "device/module1.h"

namespace portpulse {

template <typename Call>
auto Form1::CallDevice(const std::string& call, const char* meaning, Call&& make_call) {
  // A library that never returns must not hold the run (and, under a scheduler, every later pulse)
  // for ever.
  Deadline bound(kOutsideWaitLimitMs,
                 RunError(Failure::kDeviceHung,
                          "the device library did not return from " + call + " within " +
                              std::to_string(kOutsideWaitLimitMs / 1000) + " s; " + meaning));
  auto result = make_call();
  // Code of the library ran on this thread: what it changed of the handling of requests is taken
  // back, and a request it let through is taken, in the phase the call left the run in.
  ReclaimEndRequests();
  return result;
}

Form1::Form1() : Form("Form1", {90, 375, 4620, 3135}, /*start_up_position=*/3, /*visible=*/false) {
  Timer1.Tick = [this] { Timer1_Timer(); };
}

void Form1::Form_Load() {
  // The port text is joined as it stands: not trimmed, not parsed.
  const std::string port = ReadPortText();
  txtCommand.Text = "sk" + port;
  txtResponse.Text = "rk" + port;
  // What the run needs of its own is had before anything changes, so that after the tally's
  // rewrite only the device, its library and requests to end the run decide how it ends.
  StartDeadlineWatch();
  SetMemoryAside();
  // Runs that pulse this port take turns, and each run's pulse is its own: the tally counts
  // pulses that the device made apart from each other's. While the run waits, nothing is changed.
  port_turn_.Take(port, MonotonicNs{Timer1.Interval()} * 1'000'000);
  // Counted before the device is touched, so that a run counts even when the device fails. A
  // request to end that comes while the tally is rewritten waits for the rewrite, then ends the
  // run here.
  UpdateTally(/*on_rewrite=*/[] {
    ReclaimEndRequests();  // a request that came before the rewrite still ends the run at once
    NoteEndRequests();
  });
  if (int status = EndRequestsAtOnce(); status != 0) {
    End(status);
    return;
  }
  Open_Click();
}

void Form1::Open_Click() {
  AwaitEndRequestListeners();
  device_handle_ = CallDevice("OpenAduDevice", "nothing was sent", [] {
    AduHandle handle = Module1::OpenAduDevice(1);
    // The device is open: from here on a request is noted, so that the device is closed, and
    // once the set command is out, the port reset.
    NoteEndRequests();
    return handle;
  });
  if (int status = NotedEndRequest(); status != 0) {
    CloseAfterError();
    End(status);
    return;
  }
  if (OpenFailed(device_handle_)) {
    device_fault_ = "the device did not take " + QuotedBytes(txtCommand.Text) +
                    ": OpenAduDevice gave " + std::to_string(device_handle_) + " (no device)";
  }
  Write_Click();
}

void Form1::Write_Click() {
  try {
    Send(txtCommand.Text, "the port may be set");
    set_at_ = MonotonicNow();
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
  Send(txtResponse.Text, "the port may still be set");
  reset_at_ = MonotonicNow();
  port_turn_.NoteReset(reset_at_);
  // The urgent part is over: a library that busy-polls while it closes must not starve its own
  // threads.
  RestoreUrgency();
  Close_Click();
}

void Form1::Close_Click() {
  CallDevice("CloseAduDevice", "the reset command was sent",
             [this] { return Module1::CloseAduDevice(device_handle_); });
  port_turn_.Release();
  End();
  // The run went on as if the device had taken everything; its end says it did not, so that no
  // scheduler or script takes a pulse that never happened for one that did.
  if (!device_fault_.empty()) {
    throw RunError(Failure::kDeviceFailed, device_fault_);
  }
  // The one end an unattended run must leave a trace of, in the event log: the request still
  // decides the status.
  if (cut_short_by_session_end_) {
    throw RunError(Failure::kDeviceFailed,
                   "the pulse was cut short by the end of the session: the port was reset after " +
                       std::to_string((reset_at_ - set_at_) / 1'000'000) + " ms");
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

void Form1::Send(const std::string& command, const char* meaning) {
  WriteOutcome outcome = CallDevice("WriteAduDevice(" + QuotedBytes(command) + ")", meaning,
                                    [&] { return SendCommand(device_handle_, command); });
  if (outcome.failed() && device_fault_.empty()) {
    device_fault_ = "the device did not take " + QuotedBytes(command) +
                    ": WriteAduDevice gave 0 and wrote nothing";
  }
}

void Form1::CloseAfterError() {
  try {
    CallDevice("CloseAduDevice", "nothing was sent",
               [this] { return Module1::CloseAduDevice(device_handle_); });
  } catch (const RunError&) {
    // The error that ended the run is the one to report; this one has the same cause.
  }
}

}  // namespace portpulse
