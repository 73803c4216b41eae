#include "app/installation_check.h"

#include <string>

#include "common/report_text.h"
#include "datafiles/program_files.h"
#include "device/module1.h"
#include "device/port_turn.h"
#include "os/program_dir.h"
#include "os/report.h"

namespace portpulse {
namespace {

void Say(const std::string& line) { WriteOutput(ShownText(line) + "\n"); }

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

int CheckInstallation() {
  Say("program folder " + Quoted(ProgramDirectory()) + ": found");
  const std::string port = ReadPortText();
  Say("port number file " + Quoted(ProgramFilePath(kPortNumberFileName)) + ": port " +
      QuotedBytes(port) + ", commands " + QuotedBytes("sk" + port) + " and " +
      QuotedBytes("rk" + port));
  Say("port's turn " + Quoted(PortTurn::Check(port)) + ": can be taken");
  const TallyCheck tally = CheckTally();
  Say("tally file " + Quoted(tally.path) + ": " + QuotedBytes(tally.line) +
      ", writable; a run would make it " + tally.next);
  const std::string library = BindDeviceLibrary();
  Say("device library " + Quoted(library) +
      ": loaded, with OpenAduDevice, WriteAduDevice and CloseAduDevice");
  Say("ready: a run would pulse port " + QuotedBytes(port) +
      "; this check changed nothing and sent nothing");
  return 0;
}

}  // namespace portpulse
