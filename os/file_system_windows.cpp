/*
 * Answers through the wide Windows calls, converting paths from and to UTF-8.
 */
#include <windows.h>

#include "os/file_system.h"
#include "os/utf.h"

namespace portpulse {

bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string SystemDirectory() {
  wchar_t path[MAX_PATH];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  // When the buffer is too small the call returns the size needed, so a length of MAX_PATH or more
  // means `path` was not filled.
  if (length == 0 || length >= MAX_PATH) return "C:\\Windows\\System32";
  return Utf8FromWide(std::wstring_view(path, length));
}

const char* TextLineEnd() { return "\r\n"; }

}  // namespace portpulse
