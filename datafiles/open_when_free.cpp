#include "datafiles/open_when_free.h"

#include "common/wait_limits.h"

namespace portpulse {

OsError OpenWhenFree(const std::string& path, file_access::Access access, file_access::File& file) {
  constexpr int kPauseMs = 50;
  constexpr int kTries = kHeldFileWaitMs / kPauseMs;
  for (int attempt = 1;; ++attempt) {
    OsError error = file_access::File::Open(path, access, file);
    if (error.kind != OsError::Kind::kBusy || attempt == kTries) return error;
    file_access::PauseMs(kPauseMs);
  }
}

}  // namespace portpulse
