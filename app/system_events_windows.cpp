#include <windows.h>

#include "app/system_events.h"

// Older MinGW headers lack it; the value is fixed by the system's interface.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace portpulse {
namespace {

// Exit statuses for the requests, in the shape POSIX gives them (128 + signal number), so that
// callers on both systems can read them alike.
constexpr LONG kInterrupted = 128 + 2;  // Ctrl-C
constexpr LONG kQuit = 128 + 3;         // Ctrl-Break
constexpr LONG kHangUp = 128 + 1;       // the console was closed
constexpr LONG kTerminated = 128 + 15;  // logoff, shutdown, or asked to close

HANDLE end_event = nullptr;  // set once an end request is held
volatile LONG requested_status = 0;

// Whether requests end the program at once or are held. The console handler runs on a thread of
// its own, so the change is one atomic step: a request that wins the race ends the program before
// the set command can go out, one that loses is held.
enum : LONG { kEndAtOnce, kHolding, kEnding };
volatile LONG request_mode = kEndAtOnce;

void Request(LONG status) {
  if (InterlockedCompareExchange(&request_mode, kEnding, kEndAtOnce) != kHolding) {
    ExitProcess(static_cast<UINT>(status));
  }
  InterlockedCompareExchange(&requested_status, status, 0);
  SetEvent(end_event);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      Request(kInterrupted);
      return TRUE;
    case CTRL_BREAK_EVENT:
      Request(kQuit);
      return TRUE;
    default:
      Request(event == CTRL_CLOSE_EVENT ? kHangUp : kTerminated);
      // For these the system ends the process as soon as the handler returns; the main thread
      // ends it first, once the port is reset.
      Sleep(INFINITE);
      return TRUE;
  }
}

// A GUI program hears Ctrl-C and the closing of the console only through a console it is attached
// to, so it attaches to its starter's (if any) as it starts, as a console program would be. The
// handler also catches what reaches the process without a console (wine turns SIGINT into Ctrl-C).
struct ConsoleEvents {
  ConsoleEvents() {
    AttachConsole(ATTACH_PARENT_PROCESS);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }
} console_events;

// The window functions, from user32 loaded only when the window is made: loading it at start (and,
// on Windows, turning the thread into a GUI thread) is the costliest step of a run's start-up,
// and the run needs it only for the wait.
struct User32 {
  decltype(&::RegisterClassW) RegisterClassW;
  decltype(&::CreateWindowExW) CreateWindowExW;
  decltype(&::DefWindowProcW) DefWindowProcW;
  decltype(&::PeekMessageW) PeekMessageW;
  decltype(&::DispatchMessageW) DispatchMessageW;
  decltype(&::MsgWaitForMultipleObjects) MsgWaitForMultipleObjects;
};
User32 user32 = {};

template <typename Fn>
bool Find(HMODULE module, const char* name, Fn& entry) {
  // Through void (*)(), the one function type that casts to any other without a warning.
  entry = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return entry != nullptr;
}

bool LoadUser32() {
  HMODULE module = LoadLibraryExW(L"user32.dll", /*hFile=*/nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  User32 found = {};
  if (module == nullptr || !Find(module, "RegisterClassW", found.RegisterClassW) ||
      !Find(module, "CreateWindowExW", found.CreateWindowExW) ||
      !Find(module, "DefWindowProcW", found.DefWindowProcW) ||
      !Find(module, "PeekMessageW", found.PeekMessageW) ||
      !Find(module, "DispatchMessageW", found.DispatchMessageW) ||
      !Find(module, "MsgWaitForMultipleObjects", found.MsgWaitForMultipleObjects)) {
    return false;
  }
  user32 = found;
  return true;
}

// A hidden top-level window only to hear that the session ends (or that someone asks the program
// to close, as taskkill does without /F); nothing is ever shown.
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      Request(kTerminated);
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) Request(kTerminated);
      return 0;
    case WM_CLOSE:
      Request(kTerminated);
      return 0;
    default:
      return user32.DefWindowProcW(window, message, wparam, lparam);
  }
}

void WatchSession() {
  if (!LoadUser32()) return;
  WNDCLASSW type = {};
  type.lpfnWndProc = OnSessionMessage;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"portpulse";
  if (user32.RegisterClassW(&type) == 0) return;
  user32.CreateWindowExW(/*dwExStyle=*/0, type.lpszClassName, L"portpulse", WS_OVERLAPPED, 0, 0, 0,
                         0, /*hWndParent=*/nullptr, /*hMenu=*/nullptr, type.hInstance,
                         /*lpParam=*/nullptr);
}

HANDLE Timer() {
  // High resolution where the system has it; otherwise the wait may round up to the scheduler's
  // tick, which the loop below still never lets come early.
  static HANDLE timer = [] {
    HANDLE precise =
        CreateWaitableTimerExW(/*lpTimerAttributes=*/nullptr, /*lpTimerName=*/nullptr,
                               CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (precise != nullptr) return precise;
    return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }();
  return timer;
}

}  // namespace

MonotonicNs MonotonicNow() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  LONGLONG seconds = counter.QuadPart / frequency;
  LONGLONG rest = counter.QuadPart % frequency;
  return seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency;
}

void HoldEndRequests() {
  if (request_mode == kHolding) return;
  end_event = CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                           /*bInitialState=*/FALSE, /*lpName=*/nullptr);
  if (end_event == nullptr) return;
  if (InterlockedCompareExchange(&request_mode, kHolding, kEndAtOnce) == kEnding) {
    Sleep(INFINITE);  // a request came first and is ending the process
  }
}

int WaitForDeadline(MonotonicNs deadline) {
  // Made here rather than when requests start being held: the window takes milliseconds, which the
  // wait hides but the set command would not.
  static const bool watching_session = [] {
    if (request_mode == kHolding) WatchSession();
    return true;
  }();
  (void)watching_session;
  HANDLE timer = Timer();
  HANDLE events[2] = {timer, end_event};
  DWORD count = end_event != nullptr ? 2 : 1;
  for (;;) {
    if (requested_status != 0) return requested_status;
    MonotonicNs left = deadline - MonotonicNow();
    if (left <= 0) return 0;
    LARGE_INTEGER due;
    due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns units, rounded up
    if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      Sleep(static_cast<DWORD>((left + 999'999) / 1'000'000));
      continue;
    }
    if (user32.MsgWaitForMultipleObjects == nullptr) {
      WaitForMultipleObjects(count, events, FALSE, INFINITE);
      continue;
    }
    DWORD woken = user32.MsgWaitForMultipleObjects(count, events, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 + count) {
      MSG message;
      while (user32.PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        user32.DispatchMessageW(&message);
      }
    }
  }
}

}  // namespace portpulse
