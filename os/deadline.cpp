#include "os/deadline.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <string>

#include "common/report_text.h"
#include "os/background_thread.h"
#include "os/monotonic_clock.h"
#include "os/os_error.h"
#include "os/process_end.h"
#include "os/report.h"
#include "os/word_wait.h"

namespace portpulse {
namespace {

// The steps are counted: an odd count means one is going on. Whoever moves the count on from a
// step's odd value owns the step's end: the main thread (the step is over) or the watch (the step
// took too long, and the run ends). The watch marks its claim with kExpired.
constexpr uint32_t kExpired = 0xffffffff;

// The watch counts a step's time in slices of at most this. A stop of the whole process stops the
// step and its watch alike: when both run again, the watch's sleep has lasted the whole stop, but
// it counts one slice of it, and the step has the rest of its bound to come back in.
constexpr MonotonicNs kSliceNs = 100'000'000;

std::atomic<uint32_t> step{0};
// Whether the watch waits for a step to begin with no bound on its wait: only then does a step
// that begins wake it. Between two slices it finds a new step by itself, so that the steps of a
// run, which follow each other closely, cost no wake each.
std::atomic<bool> watch_idle{false};
// When the step going on began, written before it is counted, for a watch that finds the step
// after it began; kNoticed for one that counts from when it finds it (the reset after the pulse,
// which has its whole bound from there).
constexpr MonotonicNs kNoticed = -1;
std::atomic<MonotonicNs> began{kNoticed};
constexpr MonotonicNs kLimitNs = NsFromMs(kOutsideWaitLimitMs);

// Set by the main thread before a step begins, read by the watch only once it has claimed the
// step's end, when the main thread can no longer change it.
std::atomic<const Overrun*> overrun{nullptr};
std::atomic<OverrunEnd> overrun_end{nullptr};
// Where the watch is: not started, being started by a thread, running, or failed to start
// (watch_error says why). A word to wait on.
enum : uint32_t { kWatchNotStarted, kWatchStarting, kWatchRunning, kWatchFailed };
std::atomic<uint32_t> watch{kWatchNotStarted};
unsigned long watch_error = 0;  // written before kWatchFailed is

// Watches the step `seen` until it ends, or ends the run once it has run for its limit.
void WatchStep(uint32_t seen) {
  MonotonicNs last = MonotonicNow();
  // The time since the step began counts as one slice at most, as a stop would.
  const MonotonicNs from = began.load(std::memory_order_relaxed);
  MonotonicNs counted = from == kNoticed ? 0 : std::clamp(last - from, MonotonicNs{0}, kSliceNs);
  while (step.load(std::memory_order_acquire) == seen) {
    if (counted >= kLimitNs) {
      if (step.compare_exchange_strong(seen, kExpired, std::memory_order_acq_rel)) {
        const Overrun* ending = overrun.load(std::memory_order_acquire);
        if (OverrunEnd end = overrun_end.load(); end != nullptr) {
          end(*ending);
        } else {
          Report(ending->report_line());
        }
        EndProcessNow(ending->status());
      }
      return;
    }
    WaitOnWord(step, seen, last + std::min(kSliceNs, kLimitNs - counted));
    MonotonicNs now = MonotonicNow();
    counted += std::min(now - last, kSliceNs);
    last = now;
  }
}

// The thread that bounds the steps.
void WatchBoundedSteps() {
  for (;;) {
    uint32_t seen = step.load(std::memory_order_acquire);
    if (seen % 2 == 0) {
      // Marked before the word is looked at again, as Begin counts before it looks at the mark:
      // either this wait sees the new count, or Begin sees the mark and wakes it.
      watch_idle.store(true);
      if (step.load() == seen) WaitOnWord(step, seen, -1);
      watch_idle.store(false);
    } else {
      WatchStep(seen);
    }
  }
}

}  // namespace

void SetOverrunEnd(OverrunEnd end) { overrun_end.store(end); }

void StartDeadlineWatchAside() {
  uint32_t seen = kWatchNotStarted;
  if (!watch.compare_exchange_strong(seen, kWatchStarting)) return;
  // It inherits the starting thread's signal mask, which holds every request to end the program.
  watch_error = StartBackgroundThread(WatchBoundedSteps);
  watch.store(watch_error == 0 ? kWatchRunning : kWatchFailed);
  WakeWord(watch);
}

void StartDeadlineWatch() {
  StartDeadlineWatchAside();
  for (uint32_t seen; (seen = watch.load()) == kWatchStarting;) WaitOnWord(watch, seen, -1);
  if (watch.load() == kWatchFailed) {
    throw RunError(Failure::kSoftware,
                   "cannot start the thread that bounds the waits on other programs: " +
                       OsErrorText(watch_error));
  }
}

Overrun::Overrun(const RunError& error)
    : report_line_(ReportLineFor(error.what())), status_(static_cast<int>(error.failure())) {}

void Deadline::Begin(const Overrun& bound) {
  assert(step.load() % 2 == 0 && "steps do not nest: a bounded step began inside another");
  if (watch.load() != kWatchRunning) StartDeadlineWatch();
  overrun.store(&bound, std::memory_order_relaxed);
  began.store(MonotonicNow(), std::memory_order_relaxed);
  step.fetch_add(1);
  if (watch_idle.load()) WakeWord(step);
}

void Deadline::Continue(const Overrun& next) {
  uint32_t seen = step.load(std::memory_order_acquire);
  if (seen == kExpired) AwaitProcessEnd();  // the watch is ending the run
  assert(seen % 2 == 1 && "a step goes on as another only while it is going on");
  // A watch that claims the step just now reports it with either report: both name the step.
  overrun.store(&next, std::memory_order_release);
  began.store(kNoticed, std::memory_order_relaxed);
  // Still odd, but another count: the watch, between two of its slices, finds that the step it
  // counted is over and counts this one from there. No wake: it is not waiting for one.
  if (!step.compare_exchange_strong(seen, seen + 2, std::memory_order_acq_rel)) {
    AwaitProcessEnd();  // the watch claimed the step meanwhile, and is ending the run
  }
}

Deadline::~Deadline() {
  uint32_t seen = step.load(std::memory_order_acquire);
  if (seen != kExpired && step.compare_exchange_strong(seen, seen + 1, std::memory_order_acq_rel)) {
    return;
  }
  // The watch is ending the run as the step ends: let it.
  AwaitProcessEnd();
}

}  // namespace portpulse
