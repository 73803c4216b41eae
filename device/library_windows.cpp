#include <windows.h>

#include <string>

#include "common/os_error.h"
#include "common/run_error.h"
#include "device/library.h"

namespace portpulse {
namespace {

constexpr char kLibraryFileName[] = "AduHid.DLL";

HMODULE Load() {
  // The program's own directory and the system directories only: the working directory (which the
  // plain search includes) could hold any file of that name, and it would run inside the program.
  HMODULE module =
      LoadLibraryExW(L"AduHid.DLL", /*hFile=*/nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    throw RunError(Failure::kUnavailable, Describe("cannot load device library", kLibraryFileName,
                                                   OsErrorText(GetLastError())));
  }
  return module;
}

}  // namespace

EntryPoint FindDeviceEntryPoint(const char* name) {
  static const HMODULE library = Load();
  FARPROC symbol = GetProcAddress(library, name);
  if (symbol == nullptr) {
    throw RunError(Failure::kUnavailable,
                   Describe(std::string("cannot find ") + name + " in device library",
                            kLibraryFileName, OsErrorText(GetLastError())));
  }
  return reinterpret_cast<EntryPoint>(symbol);
}

}  // namespace portpulse
