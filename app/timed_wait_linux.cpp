#include <sched.h>
#include <sys/prctl.h>

#include <cstdint>

#include "app/end_requests_platform.h"
#include "app/timed_wait.h"
#include "common/futex_linux.h"

namespace portpulse {
namespace {

// The scheduling the thread had before the wait, while it is raised.
int normal_policy = -1;
sched_param normal_param;

}  // namespace

int WaitForDeadline(MonotonicNs deadline) {
  // The default slack of 50 us would make every wake-up late by that much.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::atomic<int>& state = EndRequestState();
  for (;;) {
    int seen = state.load();
    if (seen > 0) return seen;
    if (MonotonicNow() >= deadline) return 0;
    // Until the deadline or until a request changes the state.
    FutexWait(&state, static_cast<uint32_t>(seen), deadline);
  }
}

void WakeForEndRequest() { FutexWakeAll(&EndRequestState()); }

void RaiseUrgency() {
  if (normal_policy >= 0) return;
  int policy = sched_getscheduler(0);
  if (policy < 0 || sched_getparam(0, &normal_param) != 0) return;
  // A real-time policy (or a deadline) that the starter gave is at least as urgent as the one
  // taken here: lowering it to the lowest real-time priority could let its other real-time tasks
  // run first.
  int base = policy & ~SCHED_RESET_ON_FORK;
  if (base == SCHED_FIFO || base == SCHED_RR || base == SCHED_DEADLINE) return;
  // The lowest real-time priority is enough to run before every ordinary process. Without the
  // privilege (EPERM) the wait stays as it was.
  sched_param urgent{};
  urgent.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (sched_setscheduler(0, SCHED_FIFO, &urgent) == 0) normal_policy = policy;
}

void RestoreUrgency() {
  if (normal_policy < 0) return;
  sched_setscheduler(0, normal_policy, &normal_param);
  normal_policy = -1;
}

}  // namespace portpulse
