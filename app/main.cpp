#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "app/end_requests.h"
#include "app/form1.h"
#include "app/process_setup.h"
#include "common/report.h"
#include "common/run_error.h"

// The end of a run that something escaped: plain, without the message of the C++ runtime's default
// handler, whose demangler would be a sixth of the program (the build links it in its place).
extern "C" [[noreturn]] void portpulse_plain_terminate() { std::abort(); }

namespace {

void ReportLine(const std::string& what) { portpulse::Report(portpulse::ReportLineFor(what)); }

// The run, and the one place where an error that ended it becomes the report and the exit status.
int Run() {
  using namespace portpulse;
  try {
    PrepareProcess();
    Form1 form;
    return forms::Run(form);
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

}  // namespace

int main() {
  std::set_terminate(portpulse_plain_terminate);
  // A request noted during the run decides how it ends, over the status the run came to.
  portpulse::EndTheRun(Run());
}
