#include <windows.h>

#include "os/library_windows.h"
#include "os/windows_features.h"
#include "os/word_wait.h"

// Windows 7 has no WaitOnAddress: each word that is waited on gets an event of its own (and, for
// exact waits, a waitable timer), made by its first waiter, from a small table that the wakers
// look the word up in. A waiter puts its word in the table before it looks at the word, so that a
// waker that changed the word before finds the event or is seen to have changed it.

namespace portpulse {
namespace {

struct Slot {
  std::atomic<const void*> word{nullptr};
  HANDLE changed = nullptr;  // auto-reset: a wake with nobody waiting ends the next wait at once
  HANDLE timer = nullptr;    // for exact waits
  bool timer_made = false;
  bool precise = false;  // the timer is a high-resolution one
};

// The program's words: the requests' state, the hidden window being ready.
constexpr int kSlots = 8;
Slot slots[kSlots];
std::atomic<int> slots_used{0};

Slot* Find(const void* word) {
  int used = slots_used.load();
  for (int i = 0; i < used && i < kSlots; ++i) {
    if (slots[i].word.load() == word) return &slots[i];
  }
  return nullptr;
}

// Only a word's waiter adds it, and one thread at a time waits on a word.
Slot* FindOrAdd(const void* word) {
  if (Slot* slot = Find(word)) return slot;
  int index = slots_used.fetch_add(1);
  if (index >= kSlots) return nullptr;
  Slot& slot = slots[index];
  slot.changed = CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/FALSE,
                              /*bInitialState=*/FALSE, /*lpName=*/nullptr);
  if (slot.changed == nullptr) return nullptr;
  slot.word.store(word);
  return &slot;
}

// Where the high-resolution timer is missing (before Windows 10 1803), a waitable timer expires on
// the system tick, 15.6 ms by default; asking for 1 ms for an exact wait keeps it that close to
// its time. winmm is loaded for that alone.
class SystemTickForWait {
 public:
  explicit SystemTickForWait(bool needed) {
    if (!needed) return;
    Library winmm;
    if (!LoadSystemLibrary("winmm.dll", winmm).failed() &&
        !winmm.Bind("timeBeginPeriod", begin_).failed() &&
        !winmm.Bind("timeEndPeriod", end_).failed()) {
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

DWORD MillisecondsUntil(MonotonicNs until) {
  if (until < 0) return INFINITE;
  MonotonicNs left = until - MonotonicNow();
  return left <= 0 ? 0 : static_cast<DWORD>(MsRoundedUpOf(left));
}

// Until the timer of `slot` expires at `until` or the word changes; false when the timer cannot
// be set.
bool WaitExactly(Slot& slot, MonotonicNs until) {
  if (!slot.timer_made) {
    slot.timer = CreateHighResolutionTimer();
    slot.precise = slot.timer != nullptr;
    if (!slot.precise) slot.timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    slot.timer_made = true;
  }
  MonotonicNs left = until - MonotonicNow();
  if (left <= 0) return true;
  LARGE_INTEGER due;
  due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns units, rounded up
  if (slot.timer == nullptr || !SetWaitableTimer(slot.timer, &due, 0, nullptr, nullptr, FALSE)) {
    return false;
  }
  SystemTickForWait tick(/*needed=*/!slot.precise);
  HANDLE events[2] = {slot.timer, slot.changed};
  WaitForMultipleObjects(2, events, FALSE, INFINITE);
  return true;
}

}  // namespace

void WaitOnWord(const std::atomic<uint32_t>& word, uint32_t seen, MonotonicNs until,
                WakeAt precision) {
  Slot* slot = FindOrAdd(&word);
  if (word.load() != seen) return;
  DWORD ms = MillisecondsUntil(until);
  if (slot == nullptr) {
    // No event to be woken by (the system had no handle to give): in short steps.
    Sleep(ms < 10 ? ms : 10);
    return;
  }
  if (precision == WakeAt::kExact && until >= 0 && WaitExactly(*slot, until)) return;
  // The system tick may end the wait a little early; callers look at the clock again.
  WaitForSingleObject(slot->changed, ms);
}

void WakeWord(const std::atomic<uint32_t>& word) {
  if (Slot* slot = Find(&word)) SetEvent(slot->changed);
}

}  // namespace portpulse
