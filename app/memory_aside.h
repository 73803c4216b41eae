#pragma once

namespace portpulse {

/// Sets memory aside for the rest of the run, and hands it back to the first allocation that finds
/// no more: once the tally is rewritten, a run must not end for want of memory of its own (the
/// reports and names its device steps make). Raises std::bad_alloc when even this cannot be had,
/// which ends the run before it has changed anything.
void SetMemoryAside();

}  // namespace portpulse
