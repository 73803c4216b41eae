#include <windows.h>

#include "os/library_windows.h"
#include "os/report.h"
#include "os/utf.h"

namespace portpulse {
namespace {

// Where Windows keeps the errors of programs that run unattended (Event Viewer, Windows Logs,
// Application, source portpulse). advapi32 is loaded only on this path.
void ReportToEventLog(const std::string& line, WORD type, int event_id) {
  Library advapi32;
  decltype(&::RegisterEventSourceW) register_source = nullptr;
  decltype(&::ReportEventW) report_event = nullptr;
  decltype(&::DeregisterEventSource) deregister_source = nullptr;
  if (LoadSystemLibrary("advapi32.dll", advapi32).failed() ||
      advapi32.Bind("RegisterEventSourceW", register_source).failed() ||
      advapi32.Bind("ReportEventW", report_event).failed() ||
      advapi32.Bind("DeregisterEventSource", deregister_source).failed()) {
    return;
  }
  HANDLE source = register_source(/*lpUNCServerName=*/nullptr, L"portpulse");
  if (source == nullptr) return;
  std::wstring text = WideFromUtf8(line);
  LPCWSTR strings[1] = {text.c_str()};
  report_event(source, type, /*wCategory=*/0, static_cast<DWORD>(event_id), /*lpUserSid=*/nullptr,
               /*wNumStrings=*/1, /*dwDataSize=*/0, strings, /*lpRawData=*/nullptr);
  deregister_source(source);
}

// The standard stream `which` when the starter redirected it, else the parent's console if there
// is one (attached at start-up). False when neither is there. A write that fails (a stale handle,
// a pipe whose reader has gone) is not noticed: for a report, the event log has the line anyway.
bool WriteToStream(DWORD which, const std::string& text) {
  HANDLE stream = GetStdHandle(which);
  HANDLE console = INVALID_HANDLE_VALUE;
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) {
    AttachConsole(ATTACH_PARENT_PROCESS);
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                          /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, 0,
                          /*hTemplateFile=*/nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
    stream = console;
  }
  DWORD mode = 0;
  DWORD done = 0;
  // Windows' own line ends.
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines.push_back('\r');
    lines.push_back(c);
  }
  if (GetConsoleMode(stream, &mode)) {
    std::wstring wide = WideFromUtf8(lines);
    WriteConsoleW(stream, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
  } else {
    WriteFile(stream, lines.data(), static_cast<DWORD>(lines.size()), &done, nullptr);
  }
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
  return true;
}

}  // namespace

void Report(const std::string& line, int event_id) {
  // Where the starter can see it, and in the event log as well: a console in a session nobody
  // looks at (a batch file that Task Scheduler runs in session 0) or a redirection into nowhere
  // would otherwise be the only trace. No message box: nobody may be there to close it.
  WriteToStream(STD_ERROR_HANDLE, line + "\n");
  ReportToEventLog(line, EVENTLOG_ERROR_TYPE, event_id);
}

void ReportWarning(const std::string& line, int event_id) {
  WriteToStream(STD_ERROR_HANDLE, line + "\n");
  ReportToEventLog(line, EVENTLOG_WARNING_TYPE, event_id);
}

void WriteOutput(const std::string& text) { WriteToStream(STD_OUTPUT_HANDLE, text); }

void WriteError(const std::string& line) { WriteToStream(STD_ERROR_HANDLE, line + "\n"); }

}  // namespace portpulse
