#include <windows.h>

#include "common/deadline_platform.h"

namespace portpulse::deadline {
namespace {

HANDLE changed = nullptr;  // set by WakeWatch; the watch is its only waiter

DWORD WINAPI Run(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return 0;
}

}  // namespace

bool StartWatchThread(void (*body)()) {
  changed = CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/FALSE,
                         /*bInitialState=*/FALSE, /*lpName=*/nullptr);
  if (changed == nullptr) return false;
  HANDLE thread = CreateThread(/*lpThreadAttributes=*/nullptr, /*dwStackSize=*/0, Run,
                               reinterpret_cast<void*>(body), /*dwCreationFlags=*/0,
                               /*lpThreadId=*/nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

void SleepWhile(const std::atomic<uint32_t>& word, uint32_t seen, MonotonicNs until) {
  if (word.load() != seen) return;
  DWORD ms = INFINITE;
  if (until >= 0) {
    MonotonicNs left = until - MonotonicNow();
    ms = left <= 0 ? 0 : static_cast<DWORD>((left + 999'999) / 1'000'000);
  }
  // The system tick may end the wait a little early; the watch looks at the clock again.
  WaitForSingleObject(changed, ms);
}

void WakeWatch(std::atomic<uint32_t>& /*word*/) {
  if (changed != nullptr) SetEvent(changed);
}

void EndProcessNow(int status) {
  // Not ExitProcess: it runs the libraries' detach code under the loader lock, which the stuck
  // thread may hold.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) Sleep(INFINITE);
}

}  // namespace portpulse::deadline
