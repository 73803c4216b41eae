#pragma once

// What the program asks of the file system beyond its data files: whether a file is there, and
// where the system keeps its own libraries.

#include <string>

namespace portpulse {

/// Whether a file (not a directory) is at `path`.
bool IsFile(const std::string& path);

/// Windows only: the system directory (System32), without a trailing separator.
std::string SystemDirectory();

}  // namespace portpulse
