#pragma once

#include <string>
#include <string_view>

#include "os/os_error.h"

namespace portpulse {

/// Where the running program file is, as the system says.
struct ProgramPlace {
  enum class Missing {
    kNone,             // `folder` holds the program file
    kSystemCannotSay,  // `error` says what was asked and why it failed
    kNotThere,         // the system names `file`, but the program was not started from a file there
                       // (started from memory, or the file moved or deleted since)
    kNoFolder,         // `file` names no folder
  };
  /// The folder that holds the program file, without a trailing separator; never the working
  /// directory. Empty when there is none.
  std::string folder;
  /// The program file's path as the system named it.
  std::string file;
  Missing missing = Missing::kNone;
  OsError error;
};

/// Asks the system where the program is, once, and keeps the answer for the run.
const ProgramPlace& LocateProgram();

/// The program's folder and the path of the file `name` in it. Only where LocateProgram() found
/// the folder, which the program makes sure of before it reads, writes or loads anything: never a
/// path outside it.
const std::string& ProgramDirectory();
std::string ProgramFilePath(std::string_view name);

}  // namespace portpulse
