#include <windows.h>

#include <string>

#include "common/os_error.h"
#include "common/run_error.h"
#include "common/utf.h"
#include "datafiles/data_file.h"
#include "datafiles/text.h"

namespace portpulse {
namespace {

[[noreturn]] void Fail(Failure failure, const char* what, const std::string& path, DWORD error) {
  throw RunError(failure, Describe(what, path, OsErrorText(error)));
}

class WindowsFile {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;
  ~WindowsFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE handle() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Paths past MAX_PATH need the extended form; the program directory may be that deep.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

HANDLE OpenFile(const std::string& path, DWORD access) {
  // Shared with everyone, so that a reader elsewhere never makes a run fail; runs take turns
  // through the lock instead.
  return CreateFileW(SystemPath(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     /*hTemplateFile=*/nullptr);
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Pipes and devices would block or never end; only files on disk are data.
void RequireDiskFile(const WindowsFile& file, const std::string& path) {
  if (GetFileType(file.handle()) != FILE_TYPE_DISK) {
    throw RunError(Failure::kNoInput, Describe("cannot read", path, "not a regular file"));
  }
}

std::string ReadLine(const WindowsFile& file, const std::string& path) {
  FirstLineReader reader;
  char chunk[4096];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(file.handle(), chunk, sizeof chunk, &count, /*lpOverlapped=*/nullptr)) {
      Fail(Failure::kIoError, "cannot read", path, GetLastError());
    }
    if (count == 0 || reader.Add(std::string_view(chunk, count))) break;
  }
  std::optional<std::string> line = std::move(reader).Finish();
  if (!line) throw RunError(Failure::kNoInput, Describe("cannot read", path, "the file is empty"));
  return std::move(*line);
}

bool Seek(const WindowsFile& file, size_t offset) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file.handle(), position, /*lpNewFilePointer=*/nullptr, FILE_BEGIN);
}

// Windows byte-range locks are mandatory: a lock on the data would stop our own reads and writes
// through other handles. This byte lies far past any tally, where nobody reads or writes.
constexpr DWORD kLockOffsetHigh = 0x40000000;

}  // namespace

std::string ReadFirstLine(const std::string& path) {
  WindowsFile file(OpenFile(path, GENERIC_READ));
  if (!file.valid()) Fail(Failure::kNoInput, "cannot read", path, GetLastError());
  RequireDiskFile(file, path);
  return ReadLine(file, path);
}

void RewriteFirstLine(const std::string& path,
                      const std::function<std::string(const std::string&)>& next) {
  DWORD write_error = 0;
  HANDLE handle = OpenFile(path, GENERIC_READ | GENERIC_WRITE);
  if (handle == INVALID_HANDLE_VALUE && !IsMissing(GetLastError())) {
    // Not writable: still read it, so that a missing, empty or broken tally is reported as such
    // before the lack of write access is.
    write_error = GetLastError();
    handle = OpenFile(path, GENERIC_READ);
  }
  WindowsFile file(handle);
  if (!file.valid()) Fail(Failure::kNoInput, "cannot read", path, GetLastError());
  RequireDiskFile(file, path);

  // Held until the handle is closed, so that concurrent runs take their turns and none is lost.
  OVERLAPPED lock_at = {};
  lock_at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(file.handle(), LOCKFILE_EXCLUSIVE_LOCK, /*dwReserved=*/0,
                  /*nNumberOfBytesToLockLow=*/1,
                  /*nNumberOfBytesToLockHigh=*/0, &lock_at)) {
    Fail(Failure::kIoError, "cannot lock", path, GetLastError());
  }
  std::string line = next(ReadLine(file, path));
  if (write_error != 0) Fail(Failure::kCannotWrite, "cannot write", path, write_error);

  // In place rather than emptying first: the new line ends in CR LF, and readers stop at the first
  // CR, so until the cut below any old bytes left past it are never read. The flush comes before
  // the cut so that a crash cannot leave a short file whose new line never reached the disk.
  DWORD written = 0;
  if (!Seek(file, 0) ||
      !WriteFile(file.handle(), line.data(), static_cast<DWORD>(line.size()), &written,
                 /*lpOverlapped=*/nullptr) ||
      written != line.size() || !FlushFileBuffers(file.handle()) || !Seek(file, line.size()) ||
      !SetEndOfFile(file.handle())) {
    Fail(Failure::kCannotWrite, "cannot write", path, GetLastError());
  }
}

}  // namespace portpulse
