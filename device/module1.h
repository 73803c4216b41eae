#pragma once

#include <cstdint>
#include <string>

namespace portpulse {

/// The device library's entry points as the program calls them. Each is looked up in the library
/// at its own first call, so a run without the library gets as far as the first device step.
/// Each raises RunError when the library or the entry point cannot be found.
namespace Module1 {

/// Opens the device; `unused` is always 1. The handle is opaque and passed on as given.
int32_t OpenAduDevice(int32_t unused);

/// Sends `count` bytes; `written` receives how many went out. The result is the library's.
int32_t WriteAduDevice(int32_t handle, const char* bytes, int32_t count, int32_t& written,
                       int32_t timeout_ms);

int32_t CloseAduDevice(int32_t handle);

}  // namespace Module1

/// Sends a command to the device: its characters with their count, no line end or terminator, a
/// time-out of 500 ms. The library's results are not looked at.
void SendCommand(int32_t handle, const std::string& command);

}  // namespace portpulse
