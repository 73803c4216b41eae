#pragma once

// What each platform supplies to program_dir.cpp.

#include <string>

namespace portpulse {

/// The directory of the running program file, asked of the system; raises RunError on failure.
std::string FindProgramDirectory();

/// The separator between a directory and a file name.
extern const char kPathSeparator;

}  // namespace portpulse
