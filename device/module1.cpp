#include "device/module1.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "common/report_text.h"
#include "common/run_error.h"
#include "common/wait_limits.h"
#include "device/device_library.h"
#include "os/os_error.h"

namespace portpulse {
namespace {

// Each entry point is bound on its first call and kept for the rest of the run.
template <typename Fn>
Fn Bound(Fn& entry, const char* name) {
  if (entry == nullptr) {
    const Library& library = DeviceLibrary();
    if (OsError error = library.Bind(name, entry); error.failed()) {
      // kNotThere is the loader's silence; where it gave words or a code, those say it.
      throw RunError(
          Failure::kUnavailable,
          Describe(std::string("cannot find ") + name + " in device library", library.path(),
                   error.kind == OsError::Kind::kNotThere ? "no such entry point"
                                                          : GivenReason(OsErrorText(error))));
    }
  }
  return entry;
}

OpenAduDeviceFn open_entry = nullptr;
WriteAduDeviceFn write_entry = nullptr;
CloseAduDeviceFn close_entry = nullptr;

}  // namespace

AduHandle Module1::OpenAduDevice(int32_t unused) {
  return Bound(open_entry, "OpenAduDevice")(unused);
}

int32_t Module1::WriteAduDevice(AduHandle handle, const char* bytes, int32_t count,
                                int32_t* written, int32_t timeout_ms) {
  return Bound(write_entry, "WriteAduDevice")(handle, bytes, count, written, timeout_ms);
}

int32_t Module1::CloseAduDevice(AduHandle handle) {
  return Bound(close_entry, "CloseAduDevice")(handle);
}

void BindWriteAduDevice() { Bound(write_entry, "WriteAduDevice"); }

std::string BindDeviceLibrary() {
  Bound(open_entry, "OpenAduDevice");
  Bound(write_entry, "WriteAduDevice");
  Bound(close_entry, "CloseAduDevice");
  return DeviceLibrary().path();
}

bool OpenFailed(AduHandle handle) {
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(handle));
  return low == 0 || low == -1;
}

WriteOutcome SendCommand(AduHandle handle, const std::string& command) {
  // The text boxes hold the bytes of the port number file as they stand, and they go out
  // unchanged: the file's bytes are the device's 8-bit characters (on Windows, text in the ANSI
  // code page, which is what the library takes). The written-byte count is 32 bits in the
  // library's declaration; it gets 64 zeroed bits, so that a library that writes a wider count
  // writes into room of ours.
  alignas(int64_t) unsigned char written[sizeof(int64_t)] = {};
  assert(command.size() <= static_cast<size_t>(INT32_MAX) && "a command fits the library's count");
  WriteOutcome outcome;
  outcome.result =
      Module1::WriteAduDevice(handle, command.data(), static_cast<int32_t>(command.size()),
                              reinterpret_cast<int32_t*>(written), kDeviceWriteTimeoutMs);
  static constexpr unsigned char kNothing[sizeof written] = {};
  outcome.wrote_nothing = std::memcmp(written, kNothing, sizeof written) == 0;
  return outcome;
}

}  // namespace portpulse
