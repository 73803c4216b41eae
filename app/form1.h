#pragma once

#include <cstdint>

#include "app/forms.h"

namespace portpulse {

/// The program's one form. Its Load event makes the whole run: read the port text, build the set
/// and reset commands, advance the tally, open the device, send the set command, wait one tick of
/// Timer1, send the reset command, close the device, end. Each step is a handler that calls the
/// next directly; the controls hold the run's state.
class Form1 : public forms::Form {
 public:
  Form1();

  void Form_Load() override;
  /// Asked to end while the port is set: it is reset and the device closed before the end.
  void Form_Unload() override;

  void Open_Click();
  void Write_Click();
  void Timer1_Timer();
  void Read_Click();
  void Close_Click();

  forms::Timer Timer1{/*enabled=*/false, /*interval_ms=*/300};
  forms::TextBox txtCommand{"sk1", {240, 840, 2655, 495}, /*Visible=*/false};
  forms::TextBox txtResponse{"rk1", {240, 1440, 2655, 495}, /*Visible=*/false};
  forms::CommandButton Open{"Open", {3240, 240, 1215, 495}, /*Visible=*/false};
  forms::CommandButton Write{"Write", {3240, 840, 1215, 495}, /*Visible=*/false};
  forms::CommandButton Read{"Read", {3240, 1440, 1215, 495}, /*Visible=*/false};
  forms::CommandButton Close{"Close", {3240, 2040, 1215, 495}, /*Visible=*/false};

 private:
  int32_t device_handle_ = 0;
};

}  // namespace portpulse
