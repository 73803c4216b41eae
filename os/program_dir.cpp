#include "os/program_dir.h"

#include <cstdlib>

#include "os/program_dir_platform.h"

namespace portpulse {

const ProgramPlace& LocateProgram() {
  static const ProgramPlace place = FindProgramPlace();
  return place;
}

const std::string& ProgramDirectory() {
  const ProgramPlace& place = LocateProgram();
  // A path made without the folder would name a file somewhere else, the root or the working
  // directory: the program asked before it found out, which it must not.
  if (place.folder.empty()) std::abort();
  return place.folder;
}

std::string ProgramFilePath(std::string_view name) {
  std::string path = ProgramDirectory();
  path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

}  // namespace portpulse
