/*
 * Asks stat about the path, so a link counts as its target.
 */
#include <sys/stat.h>

#include "os/file_system.h"

namespace portpulse {

bool IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

const char* TextLineEnd() { return "\n"; }

}  // namespace portpulse
