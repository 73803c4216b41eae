// start-unattended <program>: starts <program> as Task Scheduler or Explorer would, with no
// standard handles and no console, waits for it and ends with its exit status.

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 125;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[1], /*lpCommandLine=*/nullptr, nullptr, nullptr,
                      /*bInheritHandles=*/FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                      &process)) {
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
