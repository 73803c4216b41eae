#pragma once

// What the program asks of the file system beyond its data files: whether a file is there, where
// the system keeps its own libraries, and how its text files end their lines.

#include <string>

#include "os/os_error.h"

namespace portpulse {

/// Whether a file (not a directory) is at `path`.
bool IsFile(const std::string& path);

/// What may be made in a folder (CouldMakeIn).
enum class Made { kFile, kFolder };

/// Whether this process may make a new file or folder in the folder `folder`, found without making
/// one: nothing, or what the system would refuse (its code, about the folder). POSIX asks the same
/// of both, Windows a right of each.
OsError CouldMakeIn(const std::string& folder, Made what);

/// Windows only: the system directory (System32), without a trailing separator, into `folder`; or
/// why the system would not say.
OsError SystemDirectory(std::string& folder);

/// How a line of text ends in a file that people open on this system: LF, or CR LF (Windows,
/// whose older Notepad shows nothing else as a line end).
const char* TextLineEnd();

}  // namespace portpulse
