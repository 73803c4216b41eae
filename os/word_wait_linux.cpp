#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "os/word_wait.h"

namespace portpulse {

void WaitOnWord(const std::atomic<uint32_t>& word, uint32_t seen, MonotonicNs until,
                WakeAt precision) {
  // The default slack of 50 us would make an exact wake-up late by that much.
  if (precision == WakeAt::kExact) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // An absolute time on the monotonic clock (FUTEX_WAIT_BITSET without FUTEX_CLOCK_REALTIME).
  timespec at{static_cast<time_t>(until / 1'000'000'000), static_cast<long>(until % 1'000'000'000)};
  syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, seen, until < 0 ? nullptr : &at, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void WakeWord(const std::atomic<uint32_t>& word) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace portpulse
