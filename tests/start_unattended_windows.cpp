// start-unattended <program> [argument]: starts <program> (with its one argument) as Task Scheduler
// or Explorer would, with no standard handles and no console, waits for it and ends with its exit
// status.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 125;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  if (argc == 3) command += L" " + std::wstring(argv[2]);
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr,
                      /*bInheritHandles=*/FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                      &process)) {
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
