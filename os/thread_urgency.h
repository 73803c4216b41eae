#pragma once

namespace portpulse {

/// Raises the calling thread's scheduling priority, for the pulse's wait and the reset command, as
/// far as the system allows without asking anyone (a real-time policy on Linux where permitted, a
/// higher thread priority on Windows), so that a busy machine does not delay the reset. Never
/// lowers it: a thread that already runs at least as urgently is left as it is. RestoreUrgency
/// puts back exactly what was there; it may be called again, and then does nothing.
void RaiseUrgency();
void RestoreUrgency();

}  // namespace portpulse
