#include "os/program_folder.h"

#include <cstdlib>

#include "os/program_folder_platform.h"

namespace portpulse {

namespace {

struct Place {
  std::string folder;  // empty where it is not known
  OsError error;
};

const Place& Found() {
  static const Place place = [] {
    Place found;
    found.error = FindProgramFolder(found.folder);
    if (found.error.failed()) found.folder.clear();
    return found;
  }();
  return place;
}

}  // namespace

const OsError& LocateProgram() { return Found().error; }

const std::string& ProgramFolder() {
  const std::string& folder = Found().folder;
  // A path made without the folder would name a file somewhere else, the root or the working
  // directory: the program asked before it found out, which it must not.
  if (folder.empty()) std::abort();
  return folder;
}

std::string ProgramFilePath(std::string_view name) {
  std::string path = ProgramFolder();
  // A root ("/", "C:\\") ends in its separator already.
  if (path.back() != kPathSeparator) path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

}  // namespace portpulse
