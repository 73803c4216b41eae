#include <windows.h>

#include "os/process_end.h"

namespace portpulse {

void EndProcessNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  AwaitProcessEnd();  // TerminateProcess returns before the process is gone
}

void AwaitProcessEnd() {
  for (;;) Sleep(INFINITE);
}

}  // namespace portpulse
