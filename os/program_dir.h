#pragma once

#include <string>
#include <string_view>

namespace portpulse {

/// The directory that holds the program file itself, without a trailing separator; never the
/// working directory. Found once and kept for the run. Raises RunError when the system cannot say.
const std::string& ProgramDirectory();

/// The path of the file `name` in the program directory.
std::string ProgramFilePath(std::string_view name);

}  // namespace portpulse
