#include <windows.h>

#include <limits>

#include "os/file_access.h"
#include "os/overlapped_windows.h"
#include "os/utf.h"

namespace portpulse::file_access {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Paths past MAX_PATH need the extended form; the program directory may be that deep.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

// Windows byte-range locks are mandatory: a lock on the data would stop our own reads and writes
// through other handles. This byte lies far past any tally, where nobody reads or writes.
constexpr uint64_t kLockOffset = uint64_t{1} << 62;

// One call moves at most this much; a data file's line is far shorter.
constexpr size_t kMostPerCall = 1 << 30;

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) CloseHandle(AsHandle(handle_));
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() {
  if (is_open()) CloseHandle(AsHandle(handle_));
}

namespace {

// The volume and the file's index on it: what tells two handles on one file from two files.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

}  // namespace

File File::OpenOrCreate(const std::string& path, OsCode& error) {
  HANDLE handle = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              /*hTemplateFile=*/nullptr);
  error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return handle == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(handle));
}

bool File::IsAt(const std::string& path, OsCode& error) const {
  error = 0;
  FileIdentity mine;
  if (!IdentityOf(AsHandle(handle_), mine)) {
    error = GetLastError();
    return false;
  }
  // No access asked for: it opens whatever the file's sharing, and changes nothing.
  HANDLE there = CreateFileW(SystemPath(path).c_str(), /*dwDesiredAccess=*/0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             /*hTemplateFile=*/nullptr);
  if (there == INVALID_HANDLE_VALUE) {
    DWORD failed = GetLastError();
    if (!IsMissing(failed)) error = failed;
    return false;
  }
  FileIdentity theirs;
  bool known = IdentityOf(there, theirs);
  if (!known) error = GetLastError();
  CloseHandle(there);
  return known && mine == theirs;
}

OsCode File::CopyAccessFrom(const File& /*other*/) { return 0; }

File File::Open(const std::string& path, Access access, OsCode& error) {
  // Shared with everyone, so that a reader elsewhere never makes a run fail; runs take turns
  // through the lock instead.
  DWORD rights = access == Access::kUpdate ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE handle = CreateFileW(SystemPath(path).c_str(), rights,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  // A directory is refused with "Access denied", which would send its owner to its permissions.
  if (error == ERROR_ACCESS_DENIED) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = ERROR_DIRECTORY;
    }
  }
  return handle == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(handle));
}

bool File::IsRegular(OsCode& error) const {
  error = 0;
  return GetFileType(AsHandle(handle_)) == FILE_TYPE_DISK;
}

OsCode File::Lock() {
  OVERLAPPED at = OverlappedAt(kLockOffset);
  if (!LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK, /*dwReserved=*/0,
                  /*nNumberOfBytesToLockLow=*/1, /*nNumberOfBytesToLockHigh=*/0, &at)) {
    return GetLastError();
  }
  return 0;
}

OsCode File::TryLock(bool& taken) {
  OVERLAPPED at = OverlappedAt(kLockOffset);
  taken = LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                     /*dwReserved=*/0, /*nNumberOfBytesToLockLow=*/1,
                     /*nNumberOfBytesToLockHigh=*/0, &at);
  if (taken) return 0;
  DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? 0 : error;
}

OsCode File::ReadAt(uint64_t offset, char* buffer, size_t size, size_t& got) const {
  OVERLAPPED at = OverlappedAt(offset);
  DWORD count = 0;
  got = 0;
  if (!ReadFile(AsHandle(handle_), buffer,
                static_cast<DWORD>(size < kMostPerCall ? size : kMostPerCall), &count, &at)) {
    DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF ? 0 : error;
  }
  got = count;
  return 0;
}

OsCode File::WriteAt(uint64_t offset, const char* data, size_t size, size_t& done) {
  OVERLAPPED at = OverlappedAt(offset);
  DWORD count = 0;
  done = 0;
  if (!WriteFile(AsHandle(handle_), data,
                 static_cast<DWORD>(size < kMostPerCall ? size : kMostPerCall), &count, &at)) {
    return GetLastError();
  }
  done = count;
  return 0;
}

OsCode File::Sync() { return FlushFileBuffers(AsHandle(handle_)) ? 0 : GetLastError(); }

OsCode File::Truncate(uint64_t length) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(AsHandle(handle_), position, /*lpNewFilePointer=*/nullptr, FILE_BEGIN) ||
      !SetEndOfFile(AsHandle(handle_))) {
    return GetLastError();
  }
  return 0;
}

OsCode File::Size(uint64_t& size) const {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(AsHandle(handle_), &value)) return GetLastError();
  size = static_cast<uint64_t>(value.QuadPart);
  return 0;
}

OsCode Rename(const std::string& from, const std::string& to) {
  return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : GetLastError();
}

bool IsMissing(OsCode error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsDirectory(OsCode error) { return error == ERROR_DIRECTORY; }

bool IsBusy(OsCode error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

uint64_t WritableSizeLimit() { return std::numeric_limits<uint64_t>::max(); }

void PauseMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace portpulse::file_access
