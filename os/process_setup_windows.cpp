#include <windows.h>

#include <string>

#include "os/library_windows.h"
#include "os/process_setup.h"
#include "os/windows_features.h"

namespace portpulse {
namespace {

// From the Windows 8 SDK on; the values are fixed by the system's interface.
constexpr int kProcessPowerThrottling = 4;  // PROCESS_INFORMATION_CLASS
constexpr ULONG kThrottleExecutionSpeed = 0x1;
constexpr ULONG kThrottleIgnoreTimerResolution = 0x4;
struct PowerThrottlingState {
  ULONG Version = 1;  // PROCESS_POWER_THROTTLING_CURRENT_VERSION
  ULONG ControlMask = 0;
  ULONG StateMask = 0;  // 0 for a bit of ControlMask: never throttled that way
};

// Windows 11 puts windowless background processes into efficiency mode, which slows them and lets
// the system coarsen their timers: the reset could come late. Opted out of both. Bound at run
// time: Windows 7 lacks SetProcessInformation; a Windows 10 before 1709 that knows the class but
// not the timer flag refuses it with ERROR_INVALID_PARAMETER, and gets the speed alone.
void OptOutOfPowerThrottling() {
  BOOL(WINAPI * set_information)(HANDLE, int, void*, DWORD) = nullptr;
  Library kernel32;
  if (LoadSystemLibrary("kernel32.dll", kernel32).failed() ||
      kernel32.Bind("SetProcessInformation", set_information).failed()) {
    return;
  }
  PowerThrottlingState state;
  state.ControlMask = kThrottleExecutionSpeed | kThrottleIgnoreTimerResolution;
  if (set_information(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state) ||
      GetLastError() != ERROR_INVALID_PARAMETER) {
    return;
  }
  state.ControlMask = kThrottleExecutionSpeed;
  set_information(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state);
}

// What AduHid.DLL itself loads by bare name comes from the program's folder and System32 alone,
// never from PATH or the working directory, where any user may have put a library of that name.
// Windows 7 without the update that adds the safe search (KB2533623) lacks the call and keeps its
// usual search (less the working directory, below).
void RestrictLibrarySearch() {
  if (!HasSafeLibrarySearch()) return;
  BOOL(WINAPI * set_default_directories)(DWORD) = nullptr;
  Library kernel32;
  if (!LoadSystemLibrary("kernel32.dll", kernel32).failed() &&
      !kernel32.Bind("SetDefaultDllDirectories", set_default_directories).failed()) {
    set_default_directories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
}

// The folder of the program file, or an empty string when the system cannot say (the run then
// ends at its first data file, which it looks for there).
std::wstring ProgramFolderForSearch() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"";
  std::wstring folder(path, length);
  size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : folder.substr(0, slash);
}

}  // namespace

OsError ReadyTheProcess() {
  // First of all: a fault in the device library must end the process, not leave it behind a
  // Windows Error Reporting dialog that nobody clicks (Task Scheduler then skips every later
  // pulse), and a missing disk must not ask anyone either.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // What AduHid.DLL itself loads later must not come from the working directory either. The
  // program's own folder rather than an empty string: either takes the working directory out of
  // the search on Windows, and the folder, where the search begins anyway, keeps it out where an
  // empty string is taken for none (wine).
  SetDllDirectoryW(ProgramFolderForSearch().c_str());
  RestrictLibrarySearch();
  OptOutOfPowerThrottling();
  return {};  // each of these is a refinement that a system may lack; none fails the run
}

}  // namespace portpulse
