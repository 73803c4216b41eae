#pragma once

// Linux only: waiting on a 32-bit word without a descriptor, so that no limit on open files can
// make a wait deaf, and without polling.

#include <cstdint>

#include "common/monotonic_clock.h"

namespace portpulse {

/// Sleeps while the 32-bit word at `word` holds `seen`: until FutexWakeAll is called on it, or
/// until `until` on the monotonic clock (never, when it is negative). May return sooner; callers
/// look at the word and the clock again.
void FutexWait(const void* word, uint32_t seen, MonotonicNs until);

/// Wakes every thread in FutexWait on `word`. Safe in a signal handler.
void FutexWakeAll(const void* word);

}  // namespace portpulse
