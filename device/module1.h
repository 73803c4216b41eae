#pragma once

#include <cstdint>
#include <string>

#include "device/aduhid_abi.h"

namespace portpulse {

/// The device library's entry points as the program calls them. Each is looked up in the library
/// at its own first call, so a run without the library gets as far as the first device step.
/// Each raises RunError when the library or the entry point cannot be found.
namespace Module1 {

/// Opens the device; `unused` is always 1. The handle is opaque and passed on as given.
AduHandle OpenAduDevice(int32_t unused);

/// Sends `count` bytes; `written` receives how many went out. The result is the library's.
int32_t WriteAduDevice(AduHandle handle, const char* bytes, int32_t count, int32_t* written,
                       int32_t timeout_ms);

int32_t CloseAduDevice(AduHandle handle);

}  // namespace Module1

/// Loads the device library and binds its three entry points, calling none of them; returns the
/// library's path. Raises RunError as the first call of each entry point would.
std::string BindDeviceLibrary();

/// Looks WriteAduDevice up now, where its first call has not yet: raises RunError as that call
/// would. For the step that writes, so that nothing is done for a write that cannot be made.
void BindWriteAduDevice();

/// Whether an open gave what no working library gives for a device: 0 or -1. A 64-bit library
/// that returns a 32-bit integer leaves the upper half undefined, so only the low 32 bits count.
bool OpenFailed(AduHandle handle);

/// What one write gave back.
struct WriteOutcome {
  int32_t result = 0;
  bool wrote_nothing = true;  // the written-byte count was left at 0
  /// No working library gives 0 and leaves the count at 0 for a command it took.
  bool failed() const { return result == 0 && wrote_nothing; }
};

/// Sends a command to the device: its characters with their count, no line end or terminator, a
/// time-out of 500 ms. `command` is at most a port text and two letters long (see program_files.h),
/// so its length fits the library's 32-bit count.
WriteOutcome SendCommand(AduHandle handle, const std::string& command);

}  // namespace portpulse
