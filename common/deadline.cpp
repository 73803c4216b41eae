#include "common/deadline.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "common/background_thread.h"
#include "common/deadline_platform.h"
#include "common/monotonic_clock.h"
#include "common/os_error.h"
#include "common/report.h"

namespace portpulse {
namespace {

using deadline::SleepWhile;
using deadline::WakeWatch;

// The steps are counted: an odd count means one is going on. Whoever moves the count on from a
// step's odd value owns the step's end: the main thread (the step is over) or the watch (the step
// took too long, and the run ends). The watch marks its claim with kExpired.
constexpr uint32_t kExpired = 0xffffffff;

// The watch counts a step's time in slices of at most this. A stop of the whole process stops the
// step and its watch alike: when both run again, the watch's sleep has lasted the whole stop, but
// it counts one slice of it, and the step has the rest of its bound to come back in.
constexpr MonotonicNs kSliceNs = 100'000'000;

std::atomic<uint32_t> step{0};
std::atomic<MonotonicNs> limit_ns{0};
// Written by the main thread before a step begins, read by the watch only once it has claimed the
// step's end, when the main thread can no longer change them.
std::string report_line;
int end_status = 0;
bool watch_started = false;

// Watches the step `seen` until it ends, or ends the run once it has run for its limit.
void WatchStep(uint32_t seen) {
  const MonotonicNs limit = limit_ns.load(std::memory_order_acquire);
  MonotonicNs counted = 0;
  MonotonicNs last = MonotonicNow();
  while (step.load(std::memory_order_acquire) == seen) {
    if (counted >= limit) {
      if (step.compare_exchange_strong(seen, kExpired, std::memory_order_acq_rel)) {
        Report(report_line);
        deadline::EndProcessNow(end_status);
      }
      return;
    }
    SleepWhile(step, seen, last + std::min(kSliceNs, limit - counted));
    MonotonicNs now = MonotonicNow();
    counted += std::min(now - last, kSliceNs);
    last = now;
  }
}

void Watch() {
  for (;;) {
    uint32_t seen = step.load(std::memory_order_acquire);
    if (seen % 2 == 0) {
      SleepWhile(step, seen, -1);
    } else {
      WatchStep(seen);
    }
  }
}

}  // namespace

void StartDeadlineWatch() {
  if (watch_started) return;
  // It inherits the main thread's signal mask, which holds every request to end the program.
  if (unsigned long error = StartBackgroundThread(Watch); error != 0) {
    throw RunError(
        Failure::kSoftware,
        "cannot start the thread that bounds the waits on other programs: " + OsErrorText(error));
  }
  watch_started = true;
}

Deadline::Deadline(int limit_ms, const RunError& error) {
  StartDeadlineWatch();
  report_line = ReportLineFor(error.what());
  end_status = static_cast<int>(error.failure());
  limit_ns.store(MonotonicNs{limit_ms} * 1'000'000, std::memory_order_release);
  step.fetch_add(1, std::memory_order_release);
  WakeWatch(step);
}

Deadline::~Deadline() {
  uint32_t seen = step.load(std::memory_order_acquire);
  if (seen != kExpired && step.compare_exchange_strong(seen, seen + 1, std::memory_order_acq_rel)) {
    return;
  }
  // The watch is ending the run as the step ends: let it.
  for (;;) SleepWhile(step, kExpired, -1);
}

}  // namespace portpulse
