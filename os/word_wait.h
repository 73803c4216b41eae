#pragma once

// Waiting on a 32-bit word until another thread changes it, or until a time: the one way the
// program's threads wait for each other. Without a descriptor on Linux, so that no limit on open
// files can make a wait deaf, and never by polling.

#include <atomic>
#include <cstdint>

#include "os/monotonic_clock.h"

namespace portpulse {

/// How close to `until` a timed wait must end.
enum class WakeAt {
  kAbout,  // a system tick late is fine (a bound of seconds)
  kExact,  // as soon after it as the system can tell (the pulse)
};

/// Sleeps while `word` holds `seen`: until WakeWord is called on it, or until `until` on the
/// monotonic clock (never, when it is negative). May return sooner; callers look at the word and
/// the clock again. One thread at a time waits on a word.
void WaitOnWord(const std::atomic<uint32_t>& word, uint32_t seen, MonotonicNs until,
                WakeAt precision = WakeAt::kAbout);

/// Wakes the thread waiting on `word`, once the word has been changed. Safe in a signal handler.
void WakeWord(const std::atomic<uint32_t>& word);

}  // namespace portpulse
