#include <windows.h>

#include <string>

#include "os/os_error.h"
#include "os/program_folder.h"
#include "os/program_folder_platform.h"
#include "os/utf.h"

namespace portpulse {

OsError FindProgramFolder(std::string& folder) {
  // Paths may exceed MAX_PATH; GetModuleFileNameW truncates and says so only through the length.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        GetModuleFileNameW(/*hModule=*/nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {GetLastError(), "GetModuleFileNameW"};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t end = path.find_last_of(L"\\/");
  if (end == std::wstring::npos || end == 0) {
    return {OsError::Kind::kNamesNoFolder, Utf8FromWide(path)};
  }
  // A drive's root keeps its separator: "C:" alone names the drive's working folder, not its root.
  path.resize(end > 0 && path[end - 1] == L':' ? end + 1 : end);
  folder = Utf8FromWide(path);
  return {};
}

const char kPathSeparator = '\\';

}  // namespace portpulse
