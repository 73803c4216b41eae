#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/file_system.h"

namespace portpulse {

bool IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

OsError CouldMakeIn(const std::string& folder, Made /*what*/) {
  // Asked as an open would be, with the process's effective account.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return {LastOsError(), folder};
  }
  return {};
}

const char* TextLineEnd() { return "\n"; }

}  // namespace portpulse
