#include <windows.h>

#include "common/library_windows.h"
#include "common/report.h"
#include "common/utf.h"

namespace portpulse {
namespace {

// Where Windows keeps the errors of programs that run unattended (Event Viewer, Windows Logs,
// Application, source portpulse). advapi32 is loaded only on this path.
void ReportToEventLog(const std::string& line) {
  Library advapi32 = LoadSystemLibrary("advapi32.dll");
  decltype(&::RegisterEventSourceW) register_source = nullptr;
  decltype(&::ReportEventW) report_event = nullptr;
  decltype(&::DeregisterEventSource) deregister_source = nullptr;
  if (!advapi32.loaded() || !advapi32.Bind("RegisterEventSourceW", register_source) ||
      !advapi32.Bind("ReportEventW", report_event) ||
      !advapi32.Bind("DeregisterEventSource", deregister_source)) {
    return;
  }
  HANDLE source = register_source(/*lpUNCServerName=*/nullptr, L"portpulse");
  if (source == nullptr) return;
  std::wstring text = WideFromUtf8(line);
  LPCWSTR strings[1] = {text.c_str()};
  report_event(source, EVENTLOG_ERROR_TYPE, /*wCategory=*/0, /*dwEventID=*/1, /*lpUserSid=*/nullptr,
               /*wNumStrings=*/1, /*dwDataSize=*/0, strings, /*lpRawData=*/nullptr);
  deregister_source(source);
}

// Standard error when the starter redirected it, else the parent's console if there is one
// (attached at start-up). False when neither is there. A write that fails (a stale handle, a pipe
// whose reader has gone) is not noticed: the event log has the line anyway.
bool ReportToStandardError(const std::string& line) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE console = INVALID_HANDLE_VALUE;
  if (error == nullptr || error == INVALID_HANDLE_VALUE) {
    AttachConsole(ATTACH_PARENT_PROCESS);
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                          /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, 0,
                          /*hTemplateFile=*/nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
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
  return true;
}

}  // namespace

void Report(const std::string& line) {
  // Where the starter can see it, and in the event log as well: a console in a session nobody
  // looks at (a batch file that Task Scheduler runs in session 0) or a redirection into nowhere
  // would otherwise be the only trace. No message box: nobody may be there to close it.
  ReportToStandardError(line);
  ReportToEventLog(line);
}

}  // namespace portpulse
