#include "datafiles/open_when_free.h"

#include "common/overrun.h"

namespace portpulse {

file_access::File OpenWhenFree(const std::string& path, file_access::Access access,
                               OsError& error) {
  constexpr int kPauseMs = 50;
  constexpr int kTries = kHeldFileWaitMs / kPauseMs;
  for (int attempt = 1;; ++attempt) {
    file_access::File file = file_access::File::Open(path, access, error);
    if (file.is_open() || !file_access::IsBusy(error) || attempt == kTries) return file;
    file_access::PauseMs(kPauseMs);
  }
}

}  // namespace portpulse
