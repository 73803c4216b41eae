/*
 * Finds the running program's file and folder on Windows. The path stays wide while the buffer
 * grows and the last separator is sought, and is converted to UTF-8 only for the results.
 */
#include <windows.h>

#include <string>

#include "os/os_error.h"
#include "os/program_dir.h"
#include "os/program_dir_platform.h"
#include "os/utf.h"

namespace portpulse {

ProgramPlace FindProgramPlace() {
  ProgramPlace place;
  // Paths may exceed MAX_PATH; GetModuleFileNameW truncates and says so only through the length.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        GetModuleFileNameW(/*hModule=*/nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      place.missing = ProgramPlace::Missing::kSystemCannotSay;
      place.error = {GetLastError(), "GetModuleFileNameW"};
      return place;
    }
    // A full buffer means a cut path, so only a smaller length counts: 300 characters fail at 260
    // and fit at 520.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  place.file = Utf8FromWide(path);
  const size_t end = path.find_last_of(L"\\/");
  if (end == std::wstring::npos || end == 0) {
    place.missing = ProgramPlace::Missing::kNoFolder;
    return place;
  }
  path.resize(end);
  place.folder = Utf8FromWide(path);
  return place;
}

const char kPathSeparator = '\\';

}  // namespace portpulse
