#pragma once

// What each platform supplies to program_folder.cpp.

#include <string>

#include "os/os_error.h"

namespace portpulse {

/// The folder that holds the running program file, without a trailing separator but where it is a
/// root ("/", "C:\\"), asked of the system; never the working directory. Why not, as
/// LocateProgram() says it.
OsError FindProgramFolder(std::string& folder);

/// The separator between a directory and a file name.
extern const char kPathSeparator;

}  // namespace portpulse
