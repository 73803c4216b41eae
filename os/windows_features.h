#pragma once

// Windows only: what this Windows has, asked at run time. Windows 7 and Vista without the
// safe-search update (KB2533623) lack AddDllDirectory and the LOAD_LIBRARY_SEARCH_* flags; Windows
// before 10 1803 lacks the high-resolution waitable timer. Defined in a file of their own, so that
// a test build can be the older systems on a newer one.

#include <windows.h>

namespace portpulse {

/// Whether the library loader takes the LOAD_LIBRARY_SEARCH_* flags.
bool HasSafeLibrarySearch();

/// A high-resolution waitable timer, or nullptr where the system has none.
HANDLE CreateHighResolutionTimer();

}  // namespace portpulse
