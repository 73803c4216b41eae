#pragma once

// Windows only: what this Windows has, asked at run time. Windows 7 and Vista without the
// safe-search update (KB2533623) lack AddDllDirectory and the LOAD_LIBRARY_SEARCH_* flags; Windows
// before 10 1803 lacks the high-resolution waitable timer. Defined in a file of their own, so that
// a test build can take the older systems' paths on a newer system.

namespace portpulse {

/// Whether the library loader takes the LOAD_LIBRARY_SEARCH_* flags.
bool HasSafeLibrarySearch();

/// Whether a high-resolution waitable timer should be asked for.
bool HasHighResolutionTimer();

}  // namespace portpulse
