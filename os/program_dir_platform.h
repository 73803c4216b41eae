#pragma once

// What each platform supplies to program_dir.cpp.

#include "os/program_dir.h"

namespace portpulse {

/// Where the running program file is, asked of the system.
ProgramPlace FindProgramPlace();

/// The separator between a directory and a file name.
extern const char kPathSeparator;

}  // namespace portpulse
