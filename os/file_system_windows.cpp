/*
 * Answers questions about files and folders with one or two Win32 calls each, turning UTF-8 paths
 * to UTF-16 on the way in and back on the way out.
 */
#include <windows.h>

#include "os/file_system.h"
#include "os/utf.h"

namespace portpulse {

bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

OsError SystemDirectory(std::string& folder) {
  wchar_t path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  // On success the length leaves out the closing zero; when the buffer is too small it is the size
  // needed, so MAX_PATH or more means `path` was not filled.
  if (length == 0 || length >= MAX_PATH) return {GetLastError(), "GetSystemDirectoryW"};
  folder = Utf8FromWide(std::wstring_view(path, length));
  return {};
}

OsError CouldMakeIn(const std::string& folder, Made what) {
  // Asked by opening the folder for that right alone, which makes nothing.
  const DWORD right = what == Made::kFile ? FILE_ADD_FILE : FILE_ADD_SUBDIRECTORY;
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE handle = CreateFileW(WideFromUtf8(folder).c_str(), right,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {GetLastError(), folder};
  CloseHandle(handle);
  return {};
}

const char* TextLineEnd() { return "\r\n"; }

}  // namespace portpulse
