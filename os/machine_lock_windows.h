#pragma once

// Windows only: the calls by which the machine lock makes its folder and opens its file, through
// pointers, so that a test can see what is asked of the system (the rights each account is given)
// where the system does not keep them for it to read back (wine).

#include <windows.h>

namespace portpulse {

using CreateDirectoryCall = BOOL(WINAPI*)(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
using CreateFileCall = HANDLE(WINAPI*)(LPCWSTR path, DWORD access, DWORD share,
                                       LPSECURITY_ATTRIBUTES attributes, DWORD disposition,
                                       DWORD flags, HANDLE template_file);

/// The system's own CreateDirectoryW and CreateFileW unless a test put others in their place.
extern CreateDirectoryCall create_lock_folder;
extern CreateFileCall open_lock_file;

}  // namespace portpulse
