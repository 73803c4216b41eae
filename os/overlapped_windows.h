#pragma once

// Windows only: the OVERLAPPED that places one read, write or lock of a file at an offset.

#include <windows.h>

#include <cstdint>

namespace portpulse {

/// Where a file's byte-range lock sits: Windows' byte-range locks are mandatory, and a lock on the
/// data would stop the holder's own reads and writes through other handles. This byte lies far past
/// any data file's line and the turn's word, where nobody reads or writes.
inline constexpr uint64_t kLockOffset = uint64_t{1} << 62;

inline OVERLAPPED OverlappedAt(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace portpulse
