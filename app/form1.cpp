#include "app/form1.h"

#include <string>

#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/datafiles.h"
#include "device/module1.h"

namespace portpulse {

Form1::Form1() : Form("Form1", {90, 375, 4620, 3135}, /*start_up_position=*/3, /*visible=*/false) {
  Timer1.Tick = [this] { Timer1_Timer(); };
}

void Form1::Form_Load() {
  // The port text is joined as it stands: not trimmed, not parsed.
  const std::string port = ReadPortText();
  txtCommand.Text = "sk" + port;
  txtResponse.Text = "rk" + port;
  // Counted before the device is touched, so that a run counts even when the device fails.
  UpdateTally();
  Open_Click();
}

void Form1::Open_Click() {
  WatchEndRequests();
  // A request to end that came while the files were handled ends the run before the library is
  // even loaded.
  if (int status = EndRequested(); status != 0) return End(status);
  device_handle_ = Module1::OpenAduDevice(1);
  if (OpenFailed(device_handle_)) {
    device_fault_ = "the device did not take " + QuotedBytes(txtCommand.Text) +
                    ": OpenAduDevice gave " + std::to_string(device_handle_) + " (no device)";
  }
  Write_Click();
}

void Form1::Write_Click() {
  // Nothing is sent for a request that came while the device opened; once the set command is out,
  // a request must still reset the port, so from here on requests wait for the event loop.
  if (int status = EndRequested(); status != 0) {
    Module1::CloseAduDevice(device_handle_);
    return End(status);
  }
  HoldEndRequests();
  try {
    Send(txtCommand.Text);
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
  Send(txtResponse.Text);
  Close_Click();
}

void Form1::Close_Click() {
  Module1::CloseAduDevice(device_handle_);
  End();
  // The run went on as if the device had taken everything; its end says it did not, so that no
  // scheduler or script takes a pulse that never happened for one that did.
  if (!device_fault_.empty()) {
    throw RunError(Failure::kDeviceFailed, device_fault_);
  }
}

void Form1::Form_Unload() {
  // A shorter pulse is better than a port left set.
  if (Timer1.Enabled()) {
    Timer1.SetEnabled(false);
    Read_Click();
  }
}

void Form1::Send(const std::string& command) {
  WriteOutcome outcome = SendCommand(device_handle_, command);
  if (outcome.failed() && device_fault_.empty()) {
    device_fault_ = "the device did not take " + QuotedBytes(command) +
                    ": WriteAduDevice gave 0 and wrote nothing";
  }
}

void Form1::CloseAfterError() {
  try {
    Module1::CloseAduDevice(device_handle_);
  } catch (const RunError&) {
    // The error that ended the run is the one to report; this one has the same cause.
  }
}

}  // namespace portpulse
