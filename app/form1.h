#pragma once

#include <optional>
#include <string>

#include "app/end_requests.h"
#include "app/forms.h"
#include "app/run_record.h"
#include "device/commands.h"
#include "device/device_session.h"
#include "device/port_turn.h"

namespace portpulse {

/// The program's one form. Its Load event makes the whole run: read the port text, build the set
/// and reset commands, advance the tally, open the device, send the set command, wait one tick of
/// Timer1, send the reset command, close the device, end. Each step is a handler that calls the
/// next directly; the text boxes hold the commands the writes send, and the members below what the
/// run found and did (the port's turn, the device session). Runs on the same port take turns,
/// machine-wide, from before the tally is advanced until the form is gone, so that what is done
/// after the close (the report, the record of the run) is done in the port's turn too.
class Form1 : public forms::Form {
 public:
  /// `record` notes what the run does as it goes, and says whether the run counts (a test pulse
  /// leaves the tally as it is); it must outlive the form.
  explicit Form1(RunRecord& record);

  void Form_Load() override;
  /// Asked to end while the port is set: it is reset and the device closed before the end.
  void Form_Unload() override;

  void Open_Click();
  void Write_Click();
  void Timer1_Timer();
  void Read_Click();
  void Close_Click();

  forms::Timer Timer1{*this, /*enabled=*/false, /*interval_ms=*/kPulseMs};
  // At design time the commands of port 1, which Load replaces before anything is sent.
  forms::TextBox txtCommand{SetCommandFor("1")};
  // The command that ends the pulse, which Read_Click sends.
  forms::TextBox txtResponse{ResetCommandFor("1")};
  forms::CommandButton Open{"Open"};
  forms::CommandButton Write{"Write"};
  forms::CommandButton Read{"Read"};
  forms::CommandButton Close{"Close"};

 private:
  // Advances the tally; returns the status of a request to end the run noted during the rewrite,
  // or 0.
  int AdvanceTally();
  // The turn's last holder ended with the port set: it is reset first, and kept low for a pulse
  // from that reset's return. False when the run ended there (a request, which closed the device).
  bool ResetWhatWasLeftSet();
  // The run ends before its own pulse, after the turn's last holder left the port set: the port is
  // reset alone with a device session of its own. What the report adds of it.
  std::string ResetLeftSetAlone();
  // After an error that ends the run with the device open: it is closed, if it can be. `meaning`
  // says what a close that does not return leaves.
  void CloseAfterError(const char* meaning = "nothing was sent");

  RunRecord& record_;
  PortTurn port_turn_;  // held from before the tally's rewrite until the form is gone
  DeviceSession device_{ReclaimEndRequests};
  // Made before the pulse, so that sending them spends nothing on report text.
  std::optional<DeviceSession::Command> set_command_;
  std::optional<DeviceSession::Command> reset_command_;
  // From the open's return to the end of the run: requests are noted.
  std::optional<EndRequestsNoted> device_open_;
  bool cut_short_by_session_end_ = false;
  bool faulted_before_reset_ = false;  // the open or the set was not taken
  bool reset_taken_ = false;           // the device took the reset command
};

}  // namespace portpulse
