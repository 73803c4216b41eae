#include <windows.h>

#include "app/system_events.h"
#include "common/library_windows.h"
#include "common/windows_features.h"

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

void RequestEnd(LONG status) {
  if (InterlockedCompareExchange(&request_mode, kEnding, kEndAtOnce) != kHolding) {
    // Not ExitProcess: it runs the libraries' detach code under the loader lock, which the main
    // thread may hold inside LoadLibraryExW, and would wait for it for ever.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  }
  InterlockedCompareExchange(&requested_status, status, 0);
  SetEvent(end_event);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      RequestEnd(kInterrupted);
      return TRUE;
    case CTRL_BREAK_EVENT:
      RequestEnd(kQuit);
      return TRUE;
    default:
      RequestEnd(event == CTRL_CLOSE_EVENT ? kHangUp : kTerminated);
      // For these the system ends the process as soon as the handler returns; the main thread
      // ends it first, once the port is reset.
      Sleep(INFINITE);
      return TRUE;
  }
}

// The window functions, from user32, loaded by the window's own thread: loading it on the main
// thread would make that a GUI thread, and its cost (milliseconds on Windows, tens under wine)
// would add to the time before the set command instead of overlapping the data files' work.
struct User32 {
  decltype(&::RegisterClassW) RegisterClassW;
  decltype(&::CreateWindowExW) CreateWindowExW;
  decltype(&::DefWindowProcW) DefWindowProcW;
  decltype(&::GetMessageW) GetMessageW;
  decltype(&::DispatchMessageW) DispatchMessageW;
};
User32 user32 = {};

bool LoadUser32() {
  Library module = LoadSystemLibrary("user32.dll");
  User32 found = {};
  if (!module.loaded() || !module.Bind("RegisterClassW", found.RegisterClassW) ||
      !module.Bind("CreateWindowExW", found.CreateWindowExW) ||
      !module.Bind("DefWindowProcW", found.DefWindowProcW) ||
      !module.Bind("GetMessageW", found.GetMessageW) ||
      !module.Bind("DispatchMessageW", found.DispatchMessageW)) {
    return false;
  }
  user32 = found;
  return true;
}

// A hidden top-level window only to hear that the session ends (or that someone asks the program
// to close, as taskkill does without /F); nothing is ever shown. Its thread acts on a request as
// it comes, as the console handler does.
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      RequestEnd(kTerminated);
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        RequestEnd(kTerminated);
        // The system may end the process once this returns; the main thread ends it first, once
        // the port is reset.
        Sleep(INFINITE);
      }
      return 0;
    case WM_CLOSE:
      RequestEnd(kTerminated);
      return 0;
    default:
      return user32.DefWindowProcW(window, message, wparam, lparam);
  }
}

bool MakeSessionWindow() {
  if (!LoadUser32()) return false;
  WNDCLASSW type = {};
  type.lpfnWndProc = OnSessionMessage;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"portpulse";
  if (user32.RegisterClassW(&type) == 0) return false;
  return user32.CreateWindowExW(/*dwExStyle=*/0, type.lpszClassName, L"portpulse", WS_OVERLAPPED, 0,
                                0, 0, 0, /*hWndParent=*/nullptr, /*hMenu=*/nullptr, type.hInstance,
                                /*lpParam=*/nullptr) != nullptr;
}

HANDLE window_ready = nullptr;  // set once the window exists, or cannot be made

// Waits until the window's thread has made the window or given up. Not for ever: a user32 that
// hangs must not hold the pulse.
void AwaitWindow() {
  if (window_ready != nullptr) WaitForSingleObject(window_ready, 10'000);
}

DWORD WINAPI RunSessionWindow(void* /*unused*/) {
  bool made = MakeSessionWindow();
  SetEvent(window_ready);
  if (!made) return 0;
  MSG message;
  while (user32.GetMessageW(&message, /*hWnd=*/nullptr, 0, 0) > 0) {
    user32.DispatchMessageW(&message);
  }
  return 0;
}

// Where the high-resolution timer is missing (before Windows 10 1803), a waitable timer expires on
// the system tick, 15.6 ms by default; asking for 1 ms for the wait keeps the pulse that close to
// its time. winmm is loaded for that alone.
class SystemTickForWait {
 public:
  explicit SystemTickForWait(bool needed) {
    if (!needed) return;
    Library winmm = LoadSystemLibrary("winmm.dll");
    if (winmm.loaded() && winmm.Bind("timeBeginPeriod", begin_) &&
        winmm.Bind("timeEndPeriod", end_)) {
      begin_(1);
    } else {
      end_ = nullptr;
    }
  }
  ~SystemTickForWait() {
    if (end_ != nullptr) end_(1);
  }
  SystemTickForWait(const SystemTickForWait&) = delete;
  SystemTickForWait& operator=(const SystemTickForWait&) = delete;

 private:
  using Period = UINT(WINAPI*)(UINT);
  Period begin_ = nullptr;
  Period end_ = nullptr;
};

struct WaitTimer {
  HANDLE handle = nullptr;
  bool precise = false;
};

const WaitTimer& TheWaitTimer() {
  static const WaitTimer timer = [] {
    WaitTimer made;
    if (HasHighResolutionTimer()) {
      made.handle = CreateWaitableTimerExW(/*lpTimerAttributes=*/nullptr,
                                           /*lpTimerName=*/nullptr,
                                           CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    }
    made.precise = made.handle != nullptr;
    if (!made.precise) made.handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    return made;
  }();
  return timer;
}

int normal_priority = THREAD_PRIORITY_ERROR_RETURN;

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

void PrepareProcess() {
  // First of all: a fault in the device library must end the process, not leave it behind a
  // Windows Error Reporting dialog that nobody clicks (Task Scheduler then skips every later
  // pulse), and a missing disk must not ask anyone either.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // What AduHid.DLL itself loads later must not come from the working directory either.
  SetDllDirectoryW(L"");
  // A GUI program hears Ctrl-C and the closing of the console only through a console it is
  // attached to, so it attaches to its starter's (if any), as a console program would be. The
  // handler also catches what reaches the process without a console (wine turns SIGINT into
  // Ctrl-C).
  AttachConsole(ATTACH_PARENT_PROCESS);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // taskkill without /F and the end of the session reach a program only through a window. It is
  // made on a thread of its own from the start, alongside the data files' work.
  window_ready = CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                              /*bInitialState=*/FALSE, /*lpName=*/nullptr);
  HANDLE thread = window_ready == nullptr
                      ? nullptr
                      : CreateThread(/*lpThreadAttributes=*/nullptr, /*dwStackSize=*/64 * 1024,
                                     RunSessionWindow, /*lpParameter=*/nullptr,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, /*lpThreadId=*/nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

void SettleBeforeEnd() {
  // A run that fails early would otherwise end while the window's thread is still loading user32.
  AwaitWindow();
}

void WatchEndRequests() {
  // The window exists before the device is opened, so that a request while it opens is heard.
  AwaitWindow();
}

int EndRequested() { return 0; }  // the console handler and the window's thread act at once

void HoldEndRequests() {
  if (request_mode == kHolding) return;
  end_event = CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                           /*bInitialState=*/FALSE, /*lpName=*/nullptr);
  if (end_event == nullptr) return;  // requests keep ending the program at once
  if (InterlockedCompareExchange(&request_mode, kHolding, kEndAtOnce) == kEnding) {
    Sleep(INFINITE);  // a request came first and is ending the process
  }
}

int WaitForDeadline(MonotonicNs deadline) {
  const WaitTimer& timer = TheWaitTimer();
  SystemTickForWait tick(/*needed=*/!timer.precise);
  HANDLE events[2] = {timer.handle, end_event};
  DWORD count = end_event != nullptr ? 2 : 1;
  for (;;) {
    if (requested_status != 0) return requested_status;
    MonotonicNs left = deadline - MonotonicNow();
    if (left <= 0) return 0;
    LARGE_INTEGER due;
    due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns units, rounded up
    if (timer.handle == nullptr ||
        !SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
      Sleep(static_cast<DWORD>((left + 999'999) / 1'000'000));
      continue;
    }
    WaitForMultipleObjects(count, events, FALSE, INFINITE);
  }
}

void RaiseUrgency() {
  // Within the process's own priority class, which needs no privilege.
  normal_priority = GetThreadPriority(GetCurrentThread());
  if (normal_priority == THREAD_PRIORITY_ERROR_RETURN ||
      !SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
    normal_priority = THREAD_PRIORITY_ERROR_RETURN;
  }
}

void RestoreUrgency() {
  if (normal_priority == THREAD_PRIORITY_ERROR_RETURN) return;
  SetThreadPriority(GetCurrentThread(), normal_priority);
  normal_priority = THREAD_PRIORITY_ERROR_RETURN;
}

}  // namespace portpulse
