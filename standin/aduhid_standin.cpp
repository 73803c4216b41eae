// A stand-in for the device maker's library, for tests and the demo only: a small device with 32
// ports that "sk<n>" sets and "rk<n>" resets. When ADUHID_JOURNAL names a file, every call appends
// one line to it:
//
//   <monotonic ns> <pid> <entry point> <argument>=<value> ... result=<value> ports=<set ports>
//
// with the command bytes in hex, and a line "Load" when the library is loaded. It can be told to
// misbehave:
//   ADUHID_FAIL_OPEN=1       OpenAduDevice gives the invalid handle -1
//   ADUHID_FAIL_WRITE=1      WriteAduDevice writes nothing and gives 0
//   ADUHID_OPEN_DELAY_MS=<n> OpenAduDevice takes n ms before it returns

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "device/aduhid_abi.h"

// Lines of runs made at once must not mix: each line goes out in one append-only write.
#if defined(_WIN32)
#include <windows.h>
#define ADUHID_EXPORT extern "C" __declspec(dllexport)
static long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }
static void AppendLine(const char* path, const std::string& line) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Append-only handles do not make concurrent appends atomic everywhere (wine), so the writers
  // take turns through a lock on a byte no line ever reaches.
  OVERLAPPED far_byte = {};
  far_byte.OffsetHigh = 0x40000000;
  LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte);
  LARGE_INTEGER end = {};
  SetFilePointerEx(file, end, nullptr, FILE_END);
  DWORD done = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
  CloseHandle(file);  // releases the lock
}
#else
#include <fcntl.h>
#include <unistd.h>
#define ADUHID_EXPORT extern "C" __attribute__((visibility("default")))
static long ProcessId() { return getpid(); }
static void AppendLine(const char* path, const std::string& line) {
  int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  if (write(file, line.data(), line.size()) < 0) {
    // Nothing to be done: a journal line lost shows in the test that reads it.
  }
  close(file);
}
#endif

namespace {

constexpr int32_t kValidHandle = 1;
constexpr int32_t kInvalidHandle = -1;

uint32_t set_ports = 0;

bool Flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

[[maybe_unused]] std::string Hex(const char* bytes, int32_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int32_t i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string Ports() {
  std::string list;
  for (int port = 0; port < 32; ++port) {
    if (((set_ports >> port) & 1U) == 0) continue;
    if (!list.empty()) list += ",";
    list += std::to_string(port);
  }
  return list.empty() ? "none" : list;
}

void Journal(const std::string& call) {
  const char* path = std::getenv("ADUHID_JOURNAL");
  if (path == nullptr || *path == '\0') return;
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::string line = std::to_string(std::chrono::nanoseconds(now).count()) + " " +
                     std::to_string(ProcessId()) + " " + call + " ports=" + Ports() + "\n";
  AppendLine(path, line);
}

// "sk<n>" and "rk<n>" with n a port number switch that port; anything else changes nothing.
[[maybe_unused]] void Apply(std::string_view command) {
  if (command.size() < 3 || command[1] != 'k' || (command[0] != 's' && command[0] != 'r')) return;
  int port = 0;
  for (char c : command.substr(2)) {
    if (c < '0' || c > '9' || port > 31) return;
    port = port * 10 + (c - '0');
  }
  if (port > 31) return;
  if (command[0] == 's') {
    set_ports |= 1U << port;
  } else {
    set_ports &= ~(1U << port);
  }
}

// Notes the moment the library is loaded, so that tests can tell a run that never loaded it.
struct LoadNote {
  LoadNote() { Journal("Load"); }
} load_note;

}  // namespace

ADUHID_EXPORT int32_t ADUHID_CALL OpenAduDevice(int32_t unused) {
  if (const char* delay = std::getenv("ADUHID_OPEN_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  int32_t handle = Flag("ADUHID_FAIL_OPEN") ? kInvalidHandle : kValidHandle;
  Journal("OpenAduDevice unused=" + std::to_string(unused) + " result=" + std::to_string(handle));
  return handle;
}

#if !defined(ADUHID_OMIT_WRITE)
// Left out of a variant build, to show what the program does when an entry point is missing.
ADUHID_EXPORT int32_t ADUHID_CALL WriteAduDevice(int32_t handle, const char* bytes, int32_t count,
                                                 int32_t* written, int32_t timeout_ms) {
  int32_t written_before = *written;
  int32_t result = 0;
  if (handle == kValidHandle && !Flag("ADUHID_FAIL_WRITE")) {
    Apply(std::string_view(bytes, static_cast<size_t>(count)));
    *written = count;
    result = 1;
  }
  std::string call = "WriteAduDevice handle=";
  call += std::to_string(handle);
  call += " bytes=";
  call += Hex(bytes, count);
  call += " count=";
  call += std::to_string(count);
  call += " written=";
  call += std::to_string(written_before);
  call += " timeout=";
  call += std::to_string(timeout_ms);
  call += " result=";
  call += std::to_string(result);
  Journal(call);
  return result;
}
#endif

ADUHID_EXPORT int32_t ADUHID_CALL CloseAduDevice(int32_t handle) {
  Journal("CloseAduDevice handle=" + std::to_string(handle) + " result=0");
  return 0;
}
