/*
 * Finds the directory of the running executable through the /proc/self/exe link, growing the
 * buffer until the whole path fits.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"
#include "common/program_dir_platform.h"
#include "common/run_error.h"

namespace portpulse {

std::string FindProgramDirectory() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) {
      throw RunError(Failure::kSoftware, Describe("cannot find the program file", "/proc/self/exe",
                                                  OsErrorText(LastOsError())));
    }
    // A length equal to the buffer's may be a cut path, so 256 bytes read into 256 are read again
    // into 512.
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      break;
    }
    path.resize(path.size() * 2);  // readlink truncates silently; try again with more room
  }
  // Drops the last slash as well: /opt/a/b gives /opt/a, and a program directly under / gives an
  // empty string.
  path.resize(path.rfind('/'));
  return path;
}

const char kPathSeparator = '/';

}  // namespace portpulse
