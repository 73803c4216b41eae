// GoogleTest's Notification (which lets threads it starts wait for a signal to begin) is made of
// std::mutex and std::condition_variable, which the win32-thread-model MinGW-w64 compilers do not
// have. This one, made of a Windows event, takes its place in the Windows builds of the unit
// tests; GoogleTest is told it is there (GTEST_HAS_NOTIFICATION_).
#pragma once

#include <windows.h>

namespace testing::internal {

class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, /*bManualReset=*/TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace testing::internal
