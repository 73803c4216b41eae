#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "os/os_error.h"
#include "os/program_folder.h"
#include "os/program_folder_platform.h"

namespace portpulse {

OsError FindProgramFolder(std::string& folder) {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {LastOsError(), "/proc/self/exe"};
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      break;
    }
    path.resize(path.size() * 2);  // readlink truncates silently; try again with more room
  }
  // The link names a file in a folder only where the program was started from one: started from
  // memory (fexecve of a memfd, "/memfd:... (deleted)"), or from a file since moved or deleted,
  // it names nothing that is the program, and no folder is the program's.
  struct stat named;
  struct stat running;
  if (path.empty() || path.front() != '/' || stat(path.c_str(), &named) != 0 ||
      stat("/proc/self/exe", &running) != 0 || named.st_dev != running.st_dev ||
      named.st_ino != running.st_ino) {
    return {OsError::Kind::kNotStartedFromIt, path};
  }
  // The root is a folder like any other: the program at /portpulse has its files in /.
  path.resize(std::max<size_t>(path.rfind('/'), 1));
  folder = path;
  return {};
}

const char kPathSeparator = '/';

}  // namespace portpulse
