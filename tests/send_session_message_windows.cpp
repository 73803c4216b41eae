// send-session-message <query|end|cancel|close|terminate> <set|load> [delay-ms]: waits until the
// stand-in's
// journal (ADUHID_JOURNAL) shows the set command (or the library's load), waits delay-ms more, then
// sends the hidden window of the run that wrote that line what Windows sends at the end of the
// session, or what taskkill without /F sends: WM_QUERYENDSESSION (as Restart Manager asks it,
// ENDSESSION_CLOSEAPP), WM_ENDSESSION with wParam TRUE, WM_ENDSESSION with FALSE (a shutdown that
// was cancelled), or WM_CLOSE; or ends the run's process as taskkill /F does (TerminateProcess).
// Started before the run, it makes the file <journal>.sender-ready once it watches the journal, so
// that the test starts the run only then, however long wine takes to start a program. Prints what
// the window answered, then "sent <ns>": when it sent the message, on the clock of the stand-in's
// journal. Exits 1 when no window of that run was found.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/monotonic_clock.h"

namespace {

// The process id of the run whose journal line holds `mark`, or 0 while there is none.
DWORD RunThatWrote(const char* path, const char* mark) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  std::string text;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  std::fclose(file);
  size_t at = text.find(mark);
  if (at == std::string::npos) return 0;
  size_t line = text.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  // "<ns> <pid> <entry point> ..."
  return static_cast<DWORD>(std::strtoul(text.c_str() + text.find(' ', line) + 1, nullptr, 10));
}

struct Search {
  DWORD process;
  HWND found;
};

BOOL CALLBACK Look(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<Search*>(lparam);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t type[32] = {};
  GetClassNameW(window, type, 32);
  if (owner != search->process || std::wcscmp(type, L"portpulse") != 0) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string message = argv[1];
  // The set command ("sk") as the journal writes it, or the library's load.
  const char* mark = std::strcmp(argv[2], "load") == 0 ? " Load" : "bytes=736b";
  const int delay_ms = argc > 3 ? std::atoi(argv[3]) : 0;
  const char* journal = std::getenv("ADUHID_JOURNAL");
  if (journal == nullptr) return 2;
  if (FILE* ready = std::fopen((std::string(journal) + ".sender-ready").c_str(), "wb")) {
    std::fclose(ready);
  }
  DWORD run = 0;
  for (int i = 0; i < 30'000 && (run = RunThatWrote(journal, mark)) == 0; ++i) Sleep(1);
  if (delay_ms > 0) Sleep(static_cast<DWORD>(delay_ms));
  if (message == "terminate") {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, run);
    const long long sent = portpulse::MonotonicNow();
    if (process == nullptr || !TerminateProcess(process, 1)) return 1;
    WaitForSingleObject(process, 10'000);
    CloseHandle(process);
    std::printf("terminated\nsent %lld\n", sent);
    return 0;
  }
  Search search = {run, nullptr};
  EnumWindows(Look, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return 1;
  // The program's clock, which reads the counter as the stand-in's journal does.
  const long long sent = portpulse::MonotonicNow();
  if (message == "close") {
    // As taskkill without /F does.
    PostMessageW(search.found, WM_CLOSE, 0, 0);
    std::printf("posted\nsent %lld\n", sent);
    return 0;
  }
  const bool end = message == "end";
  const bool query = message == "query";
  DWORD_PTR answer = 0;
  // The window's thread does not come back from WM_ENDSESSION (the process ends first): not waited
  // for long.
  SendMessageTimeoutW(search.found, query ? WM_QUERYENDSESSION : WM_ENDSESSION, end ? TRUE : 0,
                      query ? ENDSESSION_CLOSEAPP : 0, SMTO_ABORTIFHUNG, end ? 200 : 5000, &answer);
  std::printf("%lu\nsent %lld\n", static_cast<unsigned long>(answer), sent);
  return 0;
}
