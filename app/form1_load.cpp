// Form1 up to the device's open: reading the port, making the commands, taking the port's turn and
// advancing the tally. Once a run and before the pulse, so small rather than fast; from the open
// to the reset is form1.cpp.

#include <optional>
#include <string>

#include "app/end_requests.h"
#include "app/form1.h"
#include "app/memory_aside.h"
#include "datafiles/program_files.h"
#include "device/commands.h"
#include "os/monotonic_clock.h"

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

}  // namespace portpulse
