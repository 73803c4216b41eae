#include "app/form1.h"

#include <string>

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
  device_handle_ = Module1::OpenAduDevice(1);
  Write_Click();
}

void Form1::Write_Click() {
  // Once the set command is out, a request to end must still reset the port, so from here on such
  // requests wait for the event loop.
  HoldEndRequests();
  SendCommand(device_handle_, txtCommand.Text);
  Timer1.SetEnabled(true);
}

void Form1::Timer1_Timer() {
  Timer1.SetEnabled(false);  // first, so that the run sees exactly one tick
  Read_Click();
}

void Form1::Read_Click() {
  SendCommand(device_handle_, txtResponse.Text);
  Close_Click();
}

void Form1::Close_Click() {
  Module1::CloseAduDevice(device_handle_);
  End();
}

void Form1::Form_Unload() {
  // A shorter pulse is better than a port left set.
  if (Timer1.Enabled()) {
    Timer1.SetEnabled(false);
    Read_Click();
  }
}

}  // namespace portpulse
