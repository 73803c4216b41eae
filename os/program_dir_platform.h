#pragma once

// What each platform supplies to program_dir.cpp.

namespace portpulse {

struct ProgramPlace;  // program_dir.h

/// Where the running program file is, asked of the system.
ProgramPlace FindProgramPlace();

/// The separator between a directory and a file name.
extern const char kPathSeparator;

}  // namespace portpulse
