#pragma once

#include <string>

#include "os/file_access.h"

namespace portpulse {

/// Opens the file at `path` as File::Open does. Another program (a spreadsheet, a backup or sync
/// tool, a virus scanner) may hold it open without sharing it for a moment (Windows): it is then
/// tried again for about two seconds. Why it could not be opened, or nothing.
OsError OpenWhenFree(const std::string& path, file_access::Access access, file_access::File& file);

}  // namespace portpulse
