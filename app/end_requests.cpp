#include "app/end_requests.h"

#include <atomic>

#include "app/end_requests_platform.h"

namespace portpulse {
namespace {

// One word, so that every change of phase and every request is one atomic step: a request that
// wins the race with a change of phase acts in the phase before it, one that loses in the phase
// after it. Lock-free, so that a signal handler may change it.
std::atomic<int> state{kEndAtOnce};
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<bool> session_ended{false};  // the request that came is the end of the session

}  // namespace

std::atomic<int>& EndRequestState() { return state; }

void NoteSessionEnd() { session_ended.store(true); }

bool SessionEnded() { return session_ended.load(); }

void TakeEndRequest(int status) {
  int seen = state.load();
  for (;;) {
    if (seen == kEndAtOnce) {
      if (state.compare_exchange_weak(seen, kEndingAtOnce)) EndAtOnceForRequest(status);
    } else if (seen == kNoting) {
      if (state.compare_exchange_weak(seen, status)) {
        WakeForEndRequest();
        return;
      }
    } else {
      return;  // the first request noted is the one acted on; or the end is decided
    }
  }
}

void NoteEndRequests() {
  int seen = kEndAtOnce;
  if (state.compare_exchange_strong(seen, kNoting) || seen != kEndingAtOnce) return;
  AwaitTheEnd();  // another thread took a request that ends the run at once
}

int EndRequestsAtOnce() {
  int seen = kNoting;
  if (state.compare_exchange_strong(seen, kEndAtOnce)) return 0;
  return seen > 0 ? seen : 0;
}

int NotedEndRequest() {
  int seen = state.load();
  return seen > 0 ? seen : 0;
}

void EndTheRun(int status) {
  int seen = state.load();
  for (;;) {
    if (seen > 0) EndProcess(seen, /*requested=*/true);
    if (seen == kEndingAtOnce) AwaitTheEnd();
    // From here on the end is decided: a request that comes now changes nothing.
    if (state.compare_exchange_weak(seen, kEndingAtOnce)) EndProcess(status, /*requested=*/false);
  }
}

}  // namespace portpulse
