#pragma once

// What each platform supplies to deadline.cpp.

#include <atomic>
#include <cstdint>

#include "common/monotonic_clock.h"

namespace portpulse::deadline {

/// Sleeps until `word` no longer holds `seen` and WakeWatch is called, or until `until` on the
/// monotonic clock (never, when it is negative); may return sooner.
void SleepWhile(const std::atomic<uint32_t>& word, uint32_t seen, MonotonicNs until);
void WakeWatch(std::atomic<uint32_t>& word);

/// Ends the process at once with `status`, without running anything of the program's own: its
/// main thread is stuck in the step.
[[noreturn]] void EndProcessNow(int status);

}  // namespace portpulse::deadline
