#include "os/session_window_windows.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "os/background_thread.h"
#include "os/deadline.h"
#include "os/library_windows.h"
#include "os/process_end.h"
#include "os/word_wait.h"

namespace portpulse {
namespace {

// The window functions, from user32, loaded by the window's own thread: loading it on the main
// thread would make that a GUI thread, and its cost (milliseconds on Windows, tens under wine)
// would add to the time before the set command instead of overlapping the data files' work.
struct User32 {
  decltype(&::RegisterClassW) RegisterClassW;
  decltype(&::CreateWindowExW) CreateWindowExW;
  decltype(&::DefWindowProcW) DefWindowProcW;
  decltype(&::MsgWaitForMultipleObjects) MsgWaitForMultipleObjects;
  decltype(&::PeekMessageW) PeekMessageW;
  decltype(&::DispatchMessageW) DispatchMessageW;
};
User32 user32 = {};
EndRequestTaker taker = nullptr;

bool LoadUser32() {
  Library module;
  User32 found = {};
  if (LoadSystemLibrary("user32.dll", module).failed() ||
      module.Bind("RegisterClassW", found.RegisterClassW).failed() ||
      module.Bind("CreateWindowExW", found.CreateWindowExW).failed() ||
      module.Bind("DefWindowProcW", found.DefWindowProcW).failed() ||
      module.Bind("MsgWaitForMultipleObjects", found.MsgWaitForMultipleObjects).failed() ||
      module.Bind("PeekMessageW", found.PeekMessageW).failed() ||
      module.Bind("DispatchMessageW", found.DispatchMessageW).failed()) {
    return false;
  }
  user32 = found;
  return true;
}

// How long the helper may wait before it looks at the bounded steps again, in whole ms.
DWORD NextLookMs() { return static_cast<DWORD>(MsRoundedUpOf(WatchBoundedSteps())); }

// For the helper once the run is ending by another thread: it goes on bounding the waits, since
// the main thread may still be in the device library, until the process ends.
[[noreturn]] void WatchUntilTheEnd() {
  for (;;) Sleep(NextLookMs());
}

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // Only a question: another program may still veto the shutdown, the user may cancel it, and
      // Restart Manager asks it of programs whose files it replaces. The pulse goes on.
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        taker(EndRequest{EndRequest::Kind::kSessionEnd, 0});
        // The system may end the process once this returns; the main thread ends it first, once
        // the port is reset.
        WatchUntilTheEnd();
      }
      return 0;
    case WM_CLOSE:
      taker(EndRequest{EndRequest::Kind::kClose, 0});
      return 0;
    default:
      return user32.DefWindowProcW(window, message, wparam, lparam);
  }
}

// Why the window could not be made: the system's call that failed and its error, written before
// the window's state says that it failed.
const char* failed_call = "";
unsigned long failed_error = 0;

bool Failed(const char* call) {
  failed_call = call;
  failed_error = GetLastError();
  return false;
}

bool MakeSessionWindow() {
  if (!LoadUser32()) return Failed("user32.dll");
  WNDCLASSW type = {};
  type.lpfnWndProc = OnSessionMessage;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"portpulse";
  if (user32.RegisterClassW(&type) == 0) return Failed("RegisterClassW");
  if (user32.CreateWindowExW(/*dwExStyle=*/0, type.lpszClassName, L"portpulse", WS_OVERLAPPED, 0, 0,
                             0, 0, /*hWndParent=*/nullptr, /*hMenu=*/nullptr, type.hInstance,
                             /*lpParam=*/nullptr) == nullptr) {
    return Failed("CreateWindowExW");
  }
  return true;
}

// Where the window is: being made, there, or not to be had. A word to wait on.
enum : uint32_t { kWindowComing, kWindowThere, kWindowFailed };
std::atomic<uint32_t> window_state{kWindowComing};

void SetState(uint32_t state) {
  window_state.store(state);
  WakeWord(window_state);
}

// The program's one helper thread: it keeps the window, and between its messages, at the end of
// each of the watch's slices, bounds the step going on (deadline.h), so that a step that begins
// needs no wake. Without a window (the run then ends before anything lasting) it still bounds them.
void RunSessionWindow() {
  const bool made = MakeSessionWindow();
  SetState(made ? kWindowThere : kWindowFailed);
  if (!made) WatchUntilTheEnd();
  for (;;) {
    user32.MsgWaitForMultipleObjects(/*nCount=*/0, /*pHandles=*/nullptr, /*fWaitAll=*/FALSE,
                                     NextLookMs(), QS_ALLINPUT);
    MSG message;
    while (user32.PeekMessageW(&message, /*hWnd=*/nullptr, 0, 0, PM_REMOVE)) {
      user32.DispatchMessageW(&message);
    }
  }
}

}  // namespace

OsError StartSessionWindow(EndRequestTaker take) {
  taker = take;
  OsError error = StartBackgroundThread(RunSessionWindow);
  if (error.failed()) {
    failed_call = "CreateThread";
    failed_error = error.code;
    SetState(kWindowFailed);  // no window will come
  }
  return error;
}

OsError AwaitSessionWindow(MonotonicNs limit) {
  const MonotonicNs until = MonotonicNow() + limit;
  uint32_t seen;
  while ((seen = window_state.load()) == kWindowComing && MonotonicNow() < until) {
    WaitOnWord(window_state, seen, until);
  }
  if (seen == kWindowThere) return {};
  if (seen == kWindowComing) return {OsError::Kind::kTimedOut, "user32.dll"};
  return {failed_error, failed_call};
}

}  // namespace portpulse
