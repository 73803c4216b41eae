#include <windows.h>

#include "app/end_requests.h"
#include "app/process_setup.h"

namespace portpulse {

void PrepareProcess() {
  // First of all: a fault in the device library must end the process, not leave it behind a
  // Windows Error Reporting dialog that nobody clicks (Task Scheduler then skips every later
  // pulse), and a missing disk must not ask anyone either.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // What AduHid.DLL itself loads later must not come from the working directory either.
  SetDllDirectoryW(L"");
  HearEndRequests();
}

}  // namespace portpulse
