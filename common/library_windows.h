#pragma once

// Windows only: loading libraries from the program directory and the system directory alone.
// Windows 7 and Vista without the safe-search update (KB2533623) lack AddDllDirectory and reject
// the LOAD_LIBRARY_SEARCH_* flags; there the libraries are loaded by full path instead.

#include <string>

#include "common/library.h"

namespace portpulse {

/// `name` from the system directory only (user32, winmm, advapi32).
Library LoadSystemLibrary(const std::string& name);

/// `name` from the program directory, else from the system directory; never from the working
/// directory. When it cannot be loaded, `found` gets the path of the file that was there to load,
/// or is empty when neither directory has one.
Library LoadBesideProgramOrFromSystem(const std::string& name, std::string& found);

/// The system directory, without a trailing separator.
std::string SystemDirectory();

/// GetLastError() of the last failed load or lookup.
unsigned long LastLoaderErrorCode();

}  // namespace portpulse
