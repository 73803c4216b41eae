// Linked into the test build that acts as Windows 7 without updates, so that the older systems'
// paths (libraries by full path, the timer at the system tick) run under a newer system.

#include "common/windows_features.h"

namespace portpulse {

bool HasSafeLibrarySearch() { return false; }
bool HasHighResolutionTimer() { return false; }

}  // namespace portpulse
