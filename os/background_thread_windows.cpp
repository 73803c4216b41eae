#include <windows.h>

#include "os/background_thread.h"

namespace portpulse {
namespace {

DWORD WINAPI Run(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return 0;
}

}  // namespace

OsError StartBackgroundThread(void (*body)()) {
  // The default stack: hook and input-method libraries of other vendors run code on any thread
  // that has a window, and a stack that overflows there ends the whole process.
  HANDLE thread = CreateThread(/*lpThreadAttributes=*/nullptr, /*dwStackSize=*/0, Run,
                               reinterpret_cast<void*>(body), /*dwCreationFlags=*/0,
                               /*lpThreadId=*/nullptr);
  if (thread == nullptr) return {GetLastError(), "CreateThread"};
  CloseHandle(thread);
  return {};
}

}  // namespace portpulse
