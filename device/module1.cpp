#include "device/module1.h"

#include "device/aduhid_abi.h"
#include "device/library.h"

namespace portpulse {
namespace {

// Each entry point is bound on its first call and kept for the rest of the run.
template <typename Fn>
Fn Bound(Fn& slot, const char* name) {
  if (slot == nullptr) slot = reinterpret_cast<Fn>(FindDeviceEntryPoint(name));
  return slot;
}

OpenAduDeviceFn open_entry = nullptr;
WriteAduDeviceFn write_entry = nullptr;
CloseAduDeviceFn close_entry = nullptr;

constexpr int32_t kWriteTimeoutMs = 500;

}  // namespace

int32_t Module1::OpenAduDevice(int32_t unused) {
  return Bound(open_entry, "OpenAduDevice")(unused);
}

int32_t Module1::WriteAduDevice(int32_t handle, const char* bytes, int32_t count, int32_t& written,
                                int32_t timeout_ms) {
  return Bound(write_entry, "WriteAduDevice")(handle, bytes, count, &written, timeout_ms);
}

int32_t Module1::CloseAduDevice(int32_t handle) {
  return Bound(close_entry, "CloseAduDevice")(handle);
}

void SendCommand(int32_t handle, const std::string& command) {
  // The text boxes hold the bytes read from the port number file, which are already text in the
  // system's 8-bit code page, so they go out unchanged.
  int32_t written = 0;
  Module1::WriteAduDevice(handle, command.data(), static_cast<int32_t>(command.size()), written,
                          kWriteTimeoutMs);
}

}  // namespace portpulse
