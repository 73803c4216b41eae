#include "common/deadline.h"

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

std::atomic<uint32_t> step{0};
std::atomic<MonotonicNs> due{0};
// Written by the main thread before a step begins, read by the watch only once it has claimed the
// step's end, when the main thread can no longer change them.
std::string report_line;
int end_status = 0;
bool watch_started = false;

void Watch() {
  for (;;) {
    uint32_t seen = step.load(std::memory_order_acquire);
    if (seen % 2 == 0) {
      SleepWhile(step, seen, -1);
      continue;
    }
    MonotonicNs until = due.load(std::memory_order_acquire);
    if (MonotonicNow() < until) {
      SleepWhile(step, seen, until);
      continue;
    }
    if (step.compare_exchange_strong(seen, kExpired, std::memory_order_acq_rel)) {
      Report(report_line);
      deadline::EndProcessNow(end_status);
    }
  }
}

}  // namespace

Deadline::Deadline(int limit_ms, const RunError& error) {
  if (!watch_started) {
    // It inherits the main thread's signal mask, which holds every request to end the program.
    if (unsigned long error = StartBackgroundThread(Watch); error != 0) {
      throw RunError(
          Failure::kSoftware,
          "cannot start the thread that bounds the waits on other programs: " + OsErrorText(error));
    }
    watch_started = true;
  }
  report_line = ReportLineFor(error.what());
  end_status = static_cast<int>(error.failure());
  due.store(MonotonicNow() + MonotonicNs{limit_ms} * 1'000'000, std::memory_order_release);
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
