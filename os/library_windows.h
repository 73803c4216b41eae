#pragma once

// Windows only: loading libraries from the program directory and the system directory alone.
// Windows 7 and Vista without the safe-search update (KB2533623) lack AddDllDirectory and reject
// the LOAD_LIBRARY_SEARCH_* flags; there the libraries are loaded by full path instead.

#include <windows.h>

#include <string>

#include "os/library.h"

namespace portpulse {

/// The loader call by which every library of the program's is loaded (LoadLibraryExW, the system's
/// own): a test puts its own in its place to see what is asked of the loader (the name or path,
/// and the flags, in order).
using LoadLibraryExCall = HMODULE(WINAPI*)(LPCWSTR name, HANDLE file, DWORD flags);
extern LoadLibraryExCall load_library_ex;

/// Loads `name` from the system directory only (user32, winmm, advapi32) into `library`.
OsError LoadSystemLibrary(const std::string& name, Library& library);

/// Loads `name` by the system's flagged search (LOAD_LIBRARY_SEARCH_* `flags`) into `library`.
/// `searched` is false, with nothing loaded and no error, when the system lacks that search or
/// rejects the flags, and the caller must load by full path instead.
OsError LoadBySafeSearch(const std::string& name, unsigned long flags, Library& library,
                         bool& searched);

}  // namespace portpulse
