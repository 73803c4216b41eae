#pragma once

#include "common/monotonic_clock.h"

namespace portpulse {

/// Waits until `deadline` on the monotonic clock, never returning before it, or until a request to
/// end the program is noted (end_requests.h). Returns 0 at the deadline, otherwise the request's
/// status.
int WaitForDeadline(MonotonicNs deadline);

/// Raises the calling thread's scheduling priority, for the wait and the reset command, as far as
/// the system allows without asking anyone (a real-time policy on Linux where permitted, a higher
/// thread priority on Windows), so that a busy machine does not delay the reset. Never lowers it:
/// a thread that already runs at least as urgently is left as it is. RestoreUrgency puts back
/// exactly what was there; it may be called again, and then does nothing.
void RaiseUrgency();
void RestoreUrgency();

}  // namespace portpulse
