#include <windows.h>

#include "os/thread_urgency.h"

namespace portpulse {
namespace {

int normal_priority = THREAD_PRIORITY_ERROR_RETURN;  // before it was raised, while it is raised

}  // namespace

void RaiseUrgency() {
  if (normal_priority != THREAD_PRIORITY_ERROR_RETURN) return;
  // Within the process's own priority class, which needs no privilege; never lower than it was.
  int current = GetThreadPriority(GetCurrentThread());
  if (current == THREAD_PRIORITY_ERROR_RETURN || current >= THREAD_PRIORITY_TIME_CRITICAL) return;
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
    normal_priority = current;
}

void RestoreUrgency() {
  if (normal_priority == THREAD_PRIORITY_ERROR_RETURN) return;
  SetThreadPriority(GetCurrentThread(), normal_priority);
  normal_priority = THREAD_PRIORITY_ERROR_RETURN;
}

}  // namespace portpulse
