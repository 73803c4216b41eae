/*
 * Waits and wakes through the raw futex system call, on words private to this process; results are
 * dropped, since callers look at the word and the clock again.
 */
#include "common/futex_linux.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace portpulse {

void FutexWait(const void* word, uint32_t seen, MonotonicNs until) {
  // An absolute time on the monotonic clock (FUTEX_WAIT_BITSET without FUTEX_CLOCK_REALTIME).
  timespec at{static_cast<time_t>(until / 1'000'000'000), static_cast<long>(until % 1'000'000'000)};
  // The kernel compares the word with `seen` before it sleeps, so a change made just before the
  // call is not slept through.
  syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, seen, until < 0 ? nullptr : &at, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeAll(const void* word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace portpulse
