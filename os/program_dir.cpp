#include "os/program_dir.h"

#include "os/program_dir_platform.h"

namespace portpulse {

const std::string& ProgramDirectory() {
  static const std::string directory = FindProgramDirectory();
  return directory;
}

std::string ProgramFilePath(std::string_view name) {
  std::string path = ProgramDirectory();
  path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

}  // namespace portpulse
