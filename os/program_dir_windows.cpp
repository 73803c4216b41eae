#include <windows.h>

#include <string>

#include "common/run_error.h"
#include "os/os_error.h"
#include "os/program_dir_platform.h"
#include "os/utf.h"

namespace portpulse {

std::string FindProgramDirectory() {
  // Paths may exceed MAX_PATH; GetModuleFileNameW truncates and says so only through the length.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        GetModuleFileNameW(/*hModule=*/nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      throw RunError(Failure::kSoftware,
                     Describe("cannot find the program file", "GetModuleFileNameW",
                              OsErrorText(GetLastError())));
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t end = path.find_last_of(L"\\/");
  if (end == std::wstring::npos || end == 0) {
    throw RunError(Failure::kSoftware,
                   Describe("cannot find the program's folder", Utf8FromWide(path),
                            "the path names no folder; nothing was read or written"));
  }
  path.resize(end);
  return Utf8FromWide(path);
}

const char kPathSeparator = '\\';

}  // namespace portpulse
