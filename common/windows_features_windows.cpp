#include <windows.h>

#include "common/windows_features.h"

namespace portpulse {

bool HasSafeLibrarySearch() {
  // The flags came with AddDllDirectory, in the same update.
  static const bool present =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
  return present;
}

// Asking is how to know: an older system refuses the flag.
bool HasHighResolutionTimer() { return true; }

}  // namespace portpulse
