#include "app/end_requests.h"

#include <atomic>
#include <cassert>
#include <string>

#include "app/call_words.h"
#include "app/end_request_states.h"
#include "common/exit_status.h"
#include "common/run_error.h"
#include "common/wait_limits.h"
#include "os/end_request_hearing.h"
#include "os/os_error.h"
#include "os/process_end.h"
#include "os/word_wait.h"

namespace portpulse {
namespace {

using end_requests::Action;
using end_requests::Event;

// One word, so that every change of phase and every request is one atomic step: a request that
// wins the race with a change of phase acts in the phase before it, one that loses in the phase
// after it. Lock-free, so that a signal handler may change it.
std::atomic<uint32_t> state{end_requests::kEndAtOnce};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

std::atomic<bool> session_ended{false};  // the request that came is the end of the session

struct Applied {
  Action action;
  uint32_t before;
};

Applied Apply(Event event, int status = 0) {
  uint32_t seen = state.load();
  for (;;) {
    end_requests::Step step = end_requests::Next(seen, event, static_cast<uint32_t>(status));
    if (step.next == seen || state.compare_exchange_weak(seen, step.next)) {
      return {step.action, seen};
    }
  }
}

int NotedStatus(uint32_t seen) { return end_requests::IsNoted(seen) ? static_cast<int>(seen) : 0; }

[[noreturn]] void EndForRequest(int status) { EndAsRequested(status, SignalOfStatus(status)); }

// A request with `status` came: ends the run at once or notes it, as the phase says. Safe in a
// signal handler; may be called on any thread.
void TakeEndRequest(int status) {
  switch (Apply(Event::kRequest, status).action) {
    case Action::kEndForRequest:
      return EndForRequest(status);  // [[noreturn]]
    case Action::kWakeTheWait:
      WakeWord(state);
      return;
    default:
      return;
  }
}

// The steps of making the hidden window, by the system's call that each is.
constexpr CallWords kMakingTheWindow[] = {
    {"user32.dll", "loading user32.dll"},
    {"RegisterClassW", "registering its class"},
    {"CreateWindowExW", "creating it"},
    {"CreateThread", "starting its thread"},
};

}  // namespace

void TakeEndRequestAsItCame(const EndRequest& request) {
  if (request.kind == EndRequest::Kind::kSessionEnd) session_ended.store(true);
  TakeEndRequest(end_requests::StatusOf(request));
}

bool SessionEnded() { return session_ended.load(); }

EndRequestsNoted::EndRequestsNoted() {
  const Applied applied = Apply(Event::kEnterNoting);
  // A phase begun inside another would end it early, and a request noted in the outer one would
  // be taken as the inner one's.
  assert(applied.before != end_requests::kNoting && !end_requests::IsNoted(applied.before) &&
         "phases that note requests do not nest");
  if (applied.action == Action::kAwaitTheEnd) {
    AwaitProcessEnd();  // another thread took a request that ends the run at once
  }
}

EndRequestsNoted::~EndRequestsNoted() { Apply(Event::kLeaveNoting); }

int NotedEndRequest() { return NotedStatus(state.load()); }

int EndRequestsNoted::noted() const { return NotedEndRequest(); }

int AwaitTimeOrEndRequest(MonotonicNs until) {
  for (;;) {
    uint32_t seen = state.load();
    if (int status = NotedStatus(seen); status != 0) return status;
    if (MonotonicNow() >= until) return 0;
    WaitOnWord(state, seen, until, WakeAt::kExact);
  }
}

void EndTheRun(int status) {
  Applied applied = Apply(Event::kEnd, status);
  switch (applied.action) {
    case Action::kEndForNoted:
      EndForRequest(NotedStatus(applied.before));  // [[noreturn]]: no fall-through
    case Action::kAwaitTheEnd:
      AwaitProcessEnd();  // [[noreturn]]: no fall-through
    default:
      ExitInOrder(status);  // [[noreturn]]
  }
}

// Once per run and away from the pulse: waiting until every way the requests come is in place,
// with the report when that cannot be.
void AwaitEndRequestListeners() {
  // Without it taskkill and the end of the session could not ask the run to end: it would pulse
  // and count unheard.
  const OsError missing = WaitForEveryRequestListener();
  if (!missing.failed()) return;
  const std::string why =
      missing.kind == OsError::Kind::kTimedOut
          ? missing.subject + " did not make it within " + SecondsText(kOutsideWaitLimitMs)
          : WithOsReason(WordsFor(missing.subject, kMakingTheWindow) + " failed", missing);
  // What the system most often refuses a window for, and what a person can do about it.
  throw RunError(Failure::kSoftware,
                 "cannot make the hidden window that hears taskkill and the end of the session: " +
                     why + "; " + kTallyUnchangedNothingSent +
                     "; the session has no desktop to make it on, or none left (its desktop heap): "
                     "start it again, or in a session with a desktop (a signed-in user's, or a "
                     "task's)");
}

}  // namespace portpulse
