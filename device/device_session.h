#pragma once

#include <optional>
#include <string>

#include "common/overrun.h"
#include "device/aduhid_abi.h"
#include "device/module1.h"
#include "os/deadline.h"

namespace portpulse {

/// The device as one run uses it: opened, sent commands, closed. Each call into the device
/// library is bounded (deadline.h): a library that never returns must not hold the run, and under
/// a scheduler every later pulse, for ever. After each call `after_call` runs: code of the library
/// ran on this thread, and the program takes back what it may have changed.
class DeviceSession {
 public:
  explicit DeviceSession(void (*after_call)()) : after_call_(after_call) {}
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  /// A command with its report for a write that does not return, made ahead of the pulse so that
  /// sending it spends nothing on report text. `meaning` says what such a write leaves of the
  /// pulse.
  struct Command {
    Command(const std::string& bytes, const char* meaning);
    std::string bytes;
    Overrun hung;
  };

  /// Opens the device; `opened` runs as soon as the library's open returns, within the bound.
  /// `meaning` says what an open that does not return leaves. An open that gives no device is
  /// noted as the session's fault: the commands that follow still go to the library, with the
  /// value it gave, and reach no device.
  void Open(const char* meaning, void (*opened)(void*), void* context);
  /// Whether the open gave a device (or has not been made yet).
  bool found_device() const { return found_device_; }
  /// Sends the set command, noting the first time the device does not take a command. Its bounded
  /// step goes on through the pulse and becomes the `reset` command's (which must outlive the
  /// session) as that goes out, so that nothing but the write stands between the pulse's end and
  /// the reset: no call into the system, no report text.
  void SendSet(const Command& set, const Command& reset);
  /// Sends the reset command that SendSet named, in the same bounded step, and ends the step. True
  /// when the device took it.
  bool SendReset();
  /// Sends `command` alone, outside any pulse, in a bounded step of its own; true when the device
  /// took it (and every call before it in the session).
  bool SendAlone(const Command& command);
  /// Closes the device; `meaning` says what a close that does not return leaves of the pulse.
  void Close(const char* meaning);

  /// The report on the first call that the device did not take, or empty.
  const std::string& fault() const { return fault_; }

 private:
  WriteOutcome Write(const Command& command);
  void NoteOutcome(const Command& command, const WriteOutcome& outcome);

  void (*after_call_)();
  std::optional<Deadline> pulse_bound_;  // from the set until the reset has gone out
  const Command* reset_ = nullptr;
  AduHandle handle_ = 0;
  bool found_device_ = true;
  std::string fault_;
};

}  // namespace portpulse
