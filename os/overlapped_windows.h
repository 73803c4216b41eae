#pragma once

// Windows only: the OVERLAPPED that places one read, write or lock of a file at an offset.

#include <windows.h>

#include <cstdint>

namespace portpulse {

inline OVERLAPPED OverlappedAt(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace portpulse
