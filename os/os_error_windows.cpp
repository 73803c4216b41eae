#include <windows.h>

#include "os/os_error.h"
#include "os/utf.h"

namespace portpulse {

std::string OsErrorText(unsigned long code, const std::string& file) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      /*lpSource=*/nullptr, code, /*dwLanguageId=*/0, reinterpret_cast<wchar_t*>(&text),
      /*nSize=*/0, /*Arguments=*/nullptr);
  if (length == 0) return "Windows error " + std::to_string(code);
  // System messages end in ".\r\n"; the report is one line.
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                        text[length - 1] == L' ' || text[length - 1] == L'.')) {
    --length;
  }
  std::string result = Utf8FromWide(std::wstring_view(text, length));
  LocalFree(text);
  // Inserts are left alone when formatting (a message may have more of them than we could fill);
  // the one that names a file gets its name.
  for (size_t at = result.find("%1"); !file.empty() && at != std::string::npos;
       at = result.find("%1", at)) {
    result.replace(at, 2, file);
    at += file.size();
  }
  return result;
}

unsigned long LastOsError() { return GetLastError(); }

}  // namespace portpulse
