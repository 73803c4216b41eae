#include <windows.h>

#include "os/file_system.h"
#include "os/library_windows.h"
#include "os/os_error.h"
#include "os/utf.h"
#include "os/windows_features.h"

namespace portpulse {
namespace {

// A library loaded by the search is named by the file the search found, for reports.
Library Loaded(HMODULE module, const std::string& path) {
  if (module == nullptr) return Library(OsError(GetLastError(), path));
  wchar_t file[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, file, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return Library(module, path);
  return Library(module, Utf8FromWide(std::wstring_view(file, length)));
}

}  // namespace

LoadLibraryExCall load_library_ex = LoadLibraryExW;

// False when it must fall back to full paths: the system lacks the flags, or rejects them
// (ERROR_INVALID_PARAMETER).
bool LoadBySafeSearch(const std::string& name, unsigned long flags, Library& library) {
  if (!HasSafeLibrarySearch()) return false;
  HMODULE module = load_library_ex(WideFromUtf8(name).c_str(), /*hFile=*/nullptr, flags);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) return false;
  library = Loaded(module, name);
  return true;
}

Library::EntryPoint Library::Find(const char* name, OsError& error) const {
  FARPROC entry = GetProcAddress(static_cast<HMODULE>(handle_), name);
  error = entry == nullptr ? OsError(GetLastError(), path_) : OsError();
  return reinterpret_cast<EntryPoint>(entry);
}

Library LoadLibraryFile(const std::string& path) {
  // With a full path, this flag makes what the library itself loads come from its own directory
  // first, as the safe search would.
  return Loaded(
      load_library_ex(WideFromUtf8(path).c_str(), /*hFile=*/nullptr, LOAD_WITH_ALTERED_SEARCH_PATH),
      path);
}

Library LoadSystemLibrary(const std::string& name) {
  Library library;
  if (LoadBySafeSearch(name, LOAD_LIBRARY_SEARCH_SYSTEM32, library)) return library;
  return LoadLibraryFile(SystemDirectory() + "\\" + name);
}

Library NotLoaded(const std::string& name, unsigned long error) {
  return Library(OsError(error, name));
}

}  // namespace portpulse
