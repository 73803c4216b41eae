#pragma once

#include <string>
#include <string_view>

#include "os/os_error.h"

namespace portpulse {

/// Asks the system, once, where the program file is, and keeps the answer for the run: nothing
/// when the folder that holds it is known; otherwise why not: the system could not say (kSystem),
/// or, about the file's path as the system named it, the program was not started from it
/// (kNotStartedFromIt: from memory, or the file moved or was deleted since) or it names no folder
/// (kNamesNoFolder).
const OsError& LocateProgram();

/// The program's folder and the path of the file `name` in it. Only where LocateProgram() found
/// the folder, which the program makes sure of before it reads, writes or loads anything: never a
/// path outside it.
const std::string& ProgramFolder();
std::string ProgramFilePath(std::string_view name);

}  // namespace portpulse
