#include <windows.h>

#include "app/report.h"
#include "common/utf.h"

namespace portpulse {

void Report(const std::string& line) {
  // A GUI program has no console of its own: standard error is what the starter redirected, or
  // else the parent's console if there is one. No message box: nobody may be there to close it.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE console = INVALID_HANDLE_VALUE;
  if (error == nullptr || error == INVALID_HANDLE_VALUE) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                          /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, 0,
                          /*hTemplateFile=*/nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    error = console;
  }
  DWORD mode = 0;
  DWORD done = 0;
  if (GetConsoleMode(error, &mode)) {
    std::wstring text = WideFromUtf8(line + "\r\n");
    WriteConsoleW(error, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  } else {
    std::string text = line + "\r\n";
    WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  }
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
}

}  // namespace portpulse
