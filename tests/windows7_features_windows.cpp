// Linked into the test build that is Windows 7 without updates, so that the older systems' paths
// (libraries by full path, the timer at the system tick) run under a newer system.

#include "os/windows_features.h"

namespace portpulse {

bool HasSafeLibrarySearch() { return false; }
HANDLE CreateHighResolutionTimer() { return nullptr; }

}  // namespace portpulse
