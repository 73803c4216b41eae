#include <windows.h>

#include "os/file_system.h"
#include "os/library_windows.h"
#include "os/os_error.h"
#include "os/utf.h"
#include "os/windows_features.h"

namespace portpulse {
namespace {

// A library loaded by the search is named by the file the search found, for reports.
OsError Loaded(HMODULE module, const std::string& path, Library& library) {
  if (module == nullptr) {
    library = Library(nullptr, path);
    return {GetLastError(), path};
  }
  wchar_t file[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, file, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    library = Library(module, path);
  } else {
    library = Library(module, Utf8FromWide(std::wstring_view(file, length)));
  }
  return {};
}

}  // namespace

LoadLibraryExCall load_library_ex = LoadLibraryExW;

OsError LoadBySafeSearch(const std::string& name, unsigned long flags, Library& library,
                         bool& searched) {
  searched = false;
  if (!HasSafeLibrarySearch()) return {};
  HMODULE module = load_library_ex(WideFromUtf8(name).c_str(), /*hFile=*/nullptr, flags);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) return {};
  searched = true;
  return Loaded(module, name, library);
}

OsError Library::Find(const char* name, EntryPoint& entry) const {
  FARPROC found = GetProcAddress(static_cast<HMODULE>(handle_), name);
  entry = reinterpret_cast<EntryPoint>(found);
  return found == nullptr ? OsError(GetLastError(), path_) : OsError();
}

OsError LoadLibraryFile(const std::string& path, Library& library) {
  // With a full path, this flag makes what the library itself loads come from its own directory
  // first, as the safe search would.
  return Loaded(
      load_library_ex(WideFromUtf8(path).c_str(), /*hFile=*/nullptr, LOAD_WITH_ALTERED_SEARCH_PATH),
      path, library);
}

OsError LoadSystemLibrary(const std::string& name, Library& library) {
  bool searched = false;
  OsError error = LoadBySafeSearch(name, LOAD_LIBRARY_SEARCH_SYSTEM32, library, searched);
  if (searched) return error;
  std::string system;
  if (OsError unknown = SystemDirectory(system); unknown.failed()) return unknown;
  return LoadLibraryFile(system + "\\" + name, library);
}

}  // namespace portpulse
