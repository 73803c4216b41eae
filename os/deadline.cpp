#include "os/deadline.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "os/monotonic_clock.h"
#include "os/process_end.h"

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
// When the step going on began, written before it is counted, for a watch that finds the step
// after it began; kNoticed for one that counts from when it finds it (the reset after the pulse,
// which has its whole bound from there).
constexpr MonotonicNs kNoticed = -1;
std::atomic<MonotonicNs> began{kNoticed};
// Set once, before the first step; read by the watch.
std::atomic<MonotonicNs> limit_ns{0};

// Set by the main thread before a step begins, read by the watch only once it has claimed the
// step's end, when the main thread can no longer change it.
std::atomic<const Overrun*> overrun{nullptr};
std::atomic<OverrunEnd> overrun_end{nullptr};

// What the watch knows of the step it counts; only the helper thread touches it.
struct Watched {
  uint32_t step = 0;  // even: none
  MonotonicNs counted = 0;
  MonotonicNs last = 0;  // when it last looked
};
Watched watched;

[[noreturn]] void EndForOverrun() {
  overrun_end.load()(*overrun.load(std::memory_order_acquire));
  AwaitProcessEnd();  // the end ends the process; should it come back, the run ends meanwhile
}

}  // namespace

void WatchStepsWith(MonotonicNs limit, OverrunEnd end) {
  limit_ns.store(limit);
  overrun_end.store(end);
}

MonotonicNs WatchBoundedSteps() {
  const MonotonicNs now = MonotonicNow();
  uint32_t seen = step.load(std::memory_order_acquire);
  if (seen % 2 == 0 || seen == kExpired) {
    watched.step = seen;
    return kSliceNs;  // a step that begins meanwhile is found at the next look
  }
  if (seen != watched.step) {
    // A step found: counted from when it began, that time as one slice at most, as a stop would be.
    const MonotonicNs from = began.load(std::memory_order_relaxed);
    watched = {seen, from == kNoticed ? 0 : std::clamp(now - from, MonotonicNs{0}, kSliceNs), now};
  } else {
    // A stop of the whole process stops the step and its watch alike: when both run again, the
    // wait has lasted the whole stop, but it counts one slice of it, and the step has the rest of
    // its bound to come back in.
    watched.counted += std::min(now - watched.last, kSliceNs);
    watched.last = now;
  }
  const MonotonicNs limit = limit_ns.load(std::memory_order_relaxed);
  if (watched.counted >= limit) {
    if (step.compare_exchange_strong(seen, kExpired, std::memory_order_acq_rel)) EndForOverrun();
    return kSliceNs;  // the step ended just now
  }
  return std::min(kSliceNs, limit - watched.counted);
}

void Deadline::Begin(const Overrun& bound) {
  assert(step.load() % 2 == 0 && "steps do not nest: a bounded step began inside another");
  assert(overrun_end.load() != nullptr && "a step begins only once the program set its bound");
  overrun.store(&bound, std::memory_order_relaxed);
  began.store(MonotonicNow(), std::memory_order_relaxed);
  // No wake: the watch finds the step at its next look, within a slice, and counts it from here.
  step.fetch_add(1);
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
