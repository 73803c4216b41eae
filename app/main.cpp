#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "app/command_line.h"
#include "app/end_requests.h"
#include "app/form1.h"
#include "app/installation_check.h"
#include "app/process_setup.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "os/report.h"

namespace {

// The end of a run that something escaped: plain, as where the C++ runtime is linked in.
[[noreturn]] void PlainTerminate() { std::abort(); }

void ReportLine(const std::string& what) { portpulse::Report(portpulse::ReportLineFor(what)); }

// The one place where an error that ended a run, or a check, becomes the report and the exit
// status.
template <typename Body>
int Guarded(Body&& body) {
  using namespace portpulse;
  try {
    PrepareProcess();
    return body();
  } catch (const RunError& error) {
    ReportLine(error.what());
    return static_cast<int>(error.failure());
  } catch (const std::bad_alloc&) {
    ReportLine("out of memory");
    return static_cast<int>(Failure::kSoftware);
  } catch (const std::exception& error) {
    ReportLine(std::string("internal error: ") + error.what());
    return static_cast<int>(Failure::kSoftware);
  }
}

int Pulse() {
  portpulse::Form1 form;
  return portpulse::forms::Run(form);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace portpulse;
  std::set_terminate(PlainTerminate);
  switch (ParseCommandLine(argc, argv)) {
    case Asked::kHelp:
      WriteOutput(HelpText());
      return 0;
    case Asked::kVersion:
      WriteOutput(VersionText());
      return 0;
    case Asked::kUnknown:
      WriteError(UsageLine());
      return static_cast<int>(Failure::kUsage);
    case Asked::kCheck:
      EndTheRun(Guarded(CheckInstallation));
    case Asked::kRun:
      break;
  }
  // A request noted during the run decides how it ends, over the status the run came to.
  EndTheRun(Guarded(Pulse));
}
