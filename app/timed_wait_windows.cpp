#include <windows.h>

#include "app/end_requests_platform.h"
#include "app/timed_wait.h"
#include "common/library_windows.h"
#include "common/windows_features.h"

// Older MinGW headers lack it; the value is fixed by the system's interface.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace portpulse {
namespace {

// Set when a request is noted, so that the wait ends at once. Made before main, so that it exists
// before any request can be noted.
const HANDLE noted_request = CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                                          /*bInitialState=*/FALSE, /*lpName=*/nullptr);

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

WaitTimer MakeWaitTimer() {
  WaitTimer made;
  if (HasHighResolutionTimer()) {
    made.handle = CreateWaitableTimerExW(/*lpTimerAttributes=*/nullptr, /*lpTimerName=*/nullptr,
                                         CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  }
  made.precise = made.handle != nullptr;
  if (!made.precise) made.handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return made;
}

int normal_priority = THREAD_PRIORITY_ERROR_RETURN;

}  // namespace

int WaitForDeadline(MonotonicNs deadline) {
  static const WaitTimer timer = MakeWaitTimer();
  SystemTickForWait tick(/*needed=*/!timer.precise);
  HANDLE events[2] = {timer.handle, noted_request};
  std::atomic<int>& state = EndRequestState();
  for (;;) {
    if (int seen = state.load(); seen > 0) return seen;
    MonotonicNs left = deadline - MonotonicNow();
    if (left <= 0) return 0;
    LARGE_INTEGER due;
    due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns units, rounded up
    if (timer.handle == nullptr ||
        !SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
      // Without a timer, in short steps, so that a request still ends the wait soon.
      WaitForSingleObject(noted_request, static_cast<DWORD>((left + 999'999) / 1'000'000));
      continue;
    }
    WaitForMultipleObjects(noted_request != nullptr ? 2 : 1, events, FALSE, INFINITE);
  }
}

void WakeForEndRequest() {
  if (noted_request != nullptr) SetEvent(noted_request);
}

void RaiseUrgency() {
  if (normal_priority != THREAD_PRIORITY_ERROR_RETURN) return;
  // Within the process's own priority class, which needs no privilege; never lower than it was.
  int current = GetThreadPriority(GetCurrentThread());
  if (current == THREAD_PRIORITY_ERROR_RETURN || current >= THREAD_PRIORITY_TIME_CRITICAL) return;
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
    normal_priority = current;
}

void RestoreUrgency() {
  if (normal_priority == THREAD_PRIORITY_ERROR_RETURN) return;
  SetThreadPriority(GetCurrentThread(), normal_priority);
  normal_priority = THREAD_PRIORITY_ERROR_RETURN;
}

}  // namespace portpulse
