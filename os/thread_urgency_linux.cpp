#include <sched.h>

#include "os/thread_urgency.h"

namespace portpulse {
namespace {

// The scheduling the thread had before it was raised, while it is raised.
int normal_policy = -1;
sched_param normal_param;

}  // namespace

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
