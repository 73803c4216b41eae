#include <windows.h>

#include "common/deadline_platform.h"

namespace portpulse::deadline {
namespace {

// Set by WakeWatch; the watch is its only waiter. Made before main, so that it exists before any
// step can wake the watch.
const HANDLE changed = CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/FALSE,
                                    /*bInitialState=*/FALSE, /*lpName=*/nullptr);

}  // namespace

void SleepWhile(const std::atomic<uint32_t>& word, uint32_t seen, MonotonicNs until) {
  if (word.load() != seen) return;
  DWORD ms = INFINITE;
  if (until >= 0) {
    MonotonicNs left = until - MonotonicNow();
    ms = left <= 0 ? 0 : static_cast<DWORD>((left + 999'999) / 1'000'000);
  }
  // The system tick may end the wait a little early; the watch looks at the clock again. Without
  // the event (the system had no handle to give before main), in short steps.
  if (changed == nullptr) {
    Sleep(ms < 10 ? ms : 10);
    return;
  }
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
