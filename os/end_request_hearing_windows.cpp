#include <windows.h>

#include <cstdlib>

#include "os/end_request_hearing.h"
#include "os/process_end.h"
#include "os/session_window_windows.h"

// The requests reach the program on threads of the system's: the console's handler thread, and
// the hidden window's thread (session_window_windows.h).

namespace portpulse {
namespace {

EndRequestTaker taker = nullptr;
MonotonicNs limit = 0;  // for the window, however long it takes to be made or fail

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      taker(EndRequest{EndRequest::Kind::kInterrupt, 0});
      return TRUE;
    case CTRL_BREAK_EVENT:
      taker(EndRequest{EndRequest::Kind::kBreak, 0});
      return TRUE;
    default:
      // The console closed, or the user logs off or the system shuts down.
      taker(EndRequest{event == CTRL_CLOSE_EVENT ? EndRequest::Kind::kConsoleClosed
                                                 : EndRequest::Kind::kSessionEnd,
                       0});
      // For these the system ends the process as soon as the handler returns; the main thread
      // ends it first, once the port is reset.
      AwaitProcessEnd();
      return TRUE;
  }
}

}  // namespace

OsError StartHearingEndRequests(EndRequestTaker take, const SignalRules& /*rules*/,
                                MonotonicNs wait_limit) {
  taker = take;
  limit = wait_limit;
  // A GUI program hears Ctrl-C and the closing of the console only through a console it is
  // attached to, so it attaches to its starter's (if any), as a console program would be. The
  // handler also catches what reaches the process without a console (wine turns SIGINT into
  // Ctrl-C).
  AttachConsole(ATTACH_PARENT_PROCESS);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // Made on a thread of its own from the start, alongside the data files' work. That thread also
  // bounds the waits: the run does not go on without it.
  return StartSessionWindow(take);
}

OsError WaitForEveryRequestListener() {
  // Without it taskkill and the end of the session could not ask the run to end.
  return AwaitSessionWindow(limit);
}

void ReclaimEndRequests() {
  // A library that told the process to ignore Ctrl-C would make the pulse deaf to it.
  SetConsoleCtrlHandler(nullptr, FALSE);
}

void EndAsRequested(int status, int /*signal*/) { EndProcessNow(status); }

void ExitInOrder(int status) {
  // A run that fails early would otherwise end while the window's thread is still loading user32.
  AwaitSessionWindow(limit);
  std::exit(status);
}

}  // namespace portpulse
