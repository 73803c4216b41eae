#include "app/installation_check.h"

#include <string>

#include "app/end_requests.h"
#include "app/left_set.h"
#include "app/run_record.h"
#include "common/exit_status.h"
#include "common/report_text.h"
#include "common/wait_limits.h"
#include "datafiles/program_files.h"
#include "device/commands.h"
#include "device/module1.h"
#include "device/port_turn.h"
#include "os/program_folder.h"
#include "os/report.h"

namespace portpulse {
namespace {

void Say(const std::string& line) { WriteOutput(ShownText(line) + "\n"); }

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

int CheckInstallation() {
  Say("program folder " + Quoted(ProgramFolder()) + ": found");
  const std::string port = ReadPortText();
  const std::string set = SetCommandFor(port);
  const std::string reset = ResetCommandFor(port);
  Say("port number file " + Quoted(ProgramFilePath(kPortNumberFileName)) + ": port " +
      QuotedBytes(port) + ", commands " + QuotedBytes(set) + " and " + QuotedBytes(reset));
  // Sent as it stands, as a run sends it; but a port the device will not take is more often a slip
  // (a stray blank, a letter) than meant, and the bytes should be seen whole.
  bool warned = false;
  if (!IsPlainPortNumber(port)) {
    warned = true;
    Say("warning: port " + QuotedBytes(port, port.size()) +
        " is not a plain whole number; a run sends exactly " + QuotedBytes(set, set.size()) +
        " and " + QuotedBytes(reset, reset.size()));
  }
  const PortTurn::Look turn = PortTurn::Check(port);
  if (!turn.used) {
    Say("port's turn " + Quoted(turn.where) + ": not used yet (a run makes it)");
  } else if (turn.free) {
    Say("port's turn " + Quoted(turn.where) + ": free");
    // Sent nothing and left as it is: the next run, or --reset, puts it right.
    if (turn.left_set) {
      warned = true;
      Say(MaybeSetLine(port, *turn.left_set));
    }
  } else {
    Say("port's turn " + Quoted(turn.where) + ": held now" +
        (turn.holder != 0 ? " by process " + std::to_string(turn.holder) : std::string()) +
        "; a run would wait for it, " + SecondsText(kOutsideWaitLimitMs) + " at most");
  }
  // What the run has of its own before it counts: a run that taskkill and a logoff could not ask
  // to end would not pulse.
  AwaitEndRequestListeners();
  Say("requests to end a run: every way they come is in place");
  const TallyCheck tally = CheckTally();
  Say("tally file " + Quoted(tally.path) + ": " + QuotedBytes(tally.line) +
      ", writable and not locked by another program; a run would make it " + tally.next);
  const RecordState record = RunRecordState();
  if (!record.line.empty()) Say(record.line);
  if (!record.warning.empty()) {
    warned = true;
    Say(record.warning);
  }
  const std::string library = BindDeviceLibrary();
  Say("device library " + Quoted(library) +
      ": loaded, with OpenAduDevice, WriteAduDevice and CloseAduDevice");
  Say("ready: a run would pulse port " + QuotedBytes(port) +
      "; this check changed nothing and sent nothing");
  return warned ? kReadyWithWarnings : 0;
}

}  // namespace portpulse
