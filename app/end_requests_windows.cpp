#include <windows.h>

#include <cstdlib>
#include <string>

#include "app/end_requests.h"
#include "app/end_requests_platform.h"
#include "app/session_window_windows.h"
#include "common/exit_status.h"
#include "common/run_error.h"
#include "os/os_error.h"
#include "os/process_end.h"

// The requests reach the program on threads of the system's: the console's handler thread, and
// the hidden window's thread (session_window_windows.h).

namespace portpulse {
namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      TakeEndRequest(kInterruptStatus);
      return TRUE;
    case CTRL_BREAK_EVENT:
      TakeEndRequest(kQuitStatus);
      return TRUE;
    default:
      if (event != CTRL_CLOSE_EVENT) NoteSessionEnd();  // logoff or shutdown
      TakeEndRequest(event == CTRL_CLOSE_EVENT ? kHangUpStatus : kTerminateStatus);
      // For these the system ends the process as soon as the handler returns; the main thread
      // ends it first, once the port is reset.
      AwaitProcessEnd();
      return TRUE;
  }
}

}  // namespace

void HearEndRequests() {
  // A GUI program hears Ctrl-C and the closing of the console only through a console it is
  // attached to, so it attaches to its starter's (if any), as a console program would be. The
  // handler also catches what reaches the process without a console (wine turns SIGINT into
  // Ctrl-C).
  AttachConsole(ATTACH_PARENT_PROCESS);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // Made on a thread of its own from the start, alongside the data files' work. That thread also
  // bounds the waits: the run does not go on without it.
  if (unsigned long error = StartSessionWindow(); error != 0) {
    throw RunError(
        Failure::kSoftware,
        Describe("cannot prepare the process",
                 "the thread that keeps the window and bounds the waits", OsErrorText(error)));
  }
}

void AwaitEndRequestListeners() {
  // Without it taskkill and the end of the session could not ask the run to end: it would pulse
  // and count unheard.
  if (std::string why = AwaitSessionWindow(); !why.empty()) {
    throw RunError(
        Failure::kSoftware,
        "cannot make the hidden window that hears taskkill and the end of the session: " + why +
            "; the tally is unchanged and nothing was sent");
  }
}

void ReclaimEndRequests() {
  // A library that told the process to ignore Ctrl-C would make the pulse deaf to it.
  SetConsoleCtrlHandler(nullptr, FALSE);
}

void TakePendingEndRequests() {}  // every request is taken as it comes

void EndForRequest(int status) { EndProcessNow(status); }

void ExitWith(int status) {
  // A run that fails early would otherwise end while the window's thread is still loading user32.
  AwaitSessionWindow();
  std::exit(status);
}

}  // namespace portpulse
