/*
 * Carries out the data file operations with Win32 calls on a HANDLE that each File holds as an
 * integer. A UTF-8 path goes through SystemPath to CreateFileW, and the outcome through
 * OpenFailure and Opened, which make either an owning File or an error. The handles are opened for
 * synchronous use: the OVERLAPPED given to reads, writes and locks only says where they apply.
 * Failures end in FileError, which sorts the system's codes into the kinds callers act on.
 */
#include <windows.h>

#include <cassert>
#include <cstdint>
#include <limits>
#include <utility>

#include "os/file_access.h"
#include "os/overlapped_windows.h"
#include "os/utf.h"

namespace portpulse::file_access {
namespace {

// INVALID_HANDLE_VALUE is -1 as an integer, the same as kClosed, so a failed open is recognised
// without a separate test.
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Paths past MAX_PATH need the extended form; the program directory may be that deep.
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  // MAX_PATH is 260, so paths of up to 247 characters stay as they are. A path already in the
  // extended form must be caught here, before the next test, which its two leading backslashes
  // would also pass.
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // A network path changes its two leading backslashes for the UNC prefix: \\server\share becomes
  // \\?\UNC\server\share.
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  // The system takes an extended path literally, so a long path must come in full and with
  // backslashes.
  return L"\\\\?\\" + wide;
}

// Why CreateFileW gave no `handle` for `path`, or 0. A folder is refused with "Access denied",
// which would send its owner to its permissions: it is said to be a folder.
DWORD OpenFailure(HANDLE handle, const std::string& path) {
  if (handle != INVALID_HANDLE_VALUE) return 0;
  // Read before GetFileAttributesW, which may overwrite it. If the attributes cannot be had, this
  // first reason is the one reported.
  const DWORD failure = GetLastError();
  if (failure == ERROR_ACCESS_DENIED) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // Stands in for the refusal, so that FileError gives kIsAFolder.
      return ERROR_DIRECTORY;
    }
  }
  return failure;
}

// One call moves at most this much; a data file's line is far shorter.
constexpr size_t kMostPerCall = 1 << 30;

}  // namespace

// Closes the handle held so far before taking over the other's, and leaves the other closed so
// that one handle is never closed twice. Assigning a File to itself must change nothing, or it
// would keep a closed handle.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) CloseHandle(AsHandle(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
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
  // Compares all the fields, since an index tells files apart only within one volume.
  bool operator==(const FileIdentity&) const = default;
};

// On false, `identity` is unchanged and the reason is still in GetLastError for the caller.
bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

}  // namespace

OsError File::OpenOrCreate(const std::string& path, File& file) {
  // OPEN_ALWAYS keeps an existing file's content. It also sets a last error when it succeeds on an
  // existing file, which is why OpenFailure goes by the handle and not by the code.
  HANDLE handle = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              /*hTemplateFile=*/nullptr);
  return Opened(reinterpret_cast<intptr_t>(handle), OpenFailure(handle, path), path, file);
}

OsError File::IsAt(const std::string& path, bool& at) const {
  assert(is_open() && "only an open file is asked, locked or changed");
  at = false;
  FileIdentity mine;
  if (!IdentityOf(AsHandle(handle_), mine)) return Failed(GetLastError());
  // No access asked for: it opens whatever the file's sharing, and changes nothing.
  HANDLE there = CreateFileW(SystemPath(path).c_str(), /*dwDesiredAccess=*/0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             /*hTemplateFile=*/nullptr);
  if (there == INVALID_HANDLE_VALUE) {
    OsError failed = FileError(GetLastError(), path);
    // No file at the path is an answer, with `at` false; any other failure is passed on.
    return failed.kind == OsError::Kind::kNotThere ? OsError() : failed;
  }
  FileIdentity theirs;
  OsError error;
  // The code is read before CloseHandle can change it. Both identities are taken while both
  // handles are open, so neither file's index can have passed to another file in between.
  if (!IdentityOf(there, theirs)) error = {GetLastError(), path};
  CloseHandle(there);
  at = !error.failed() && mine == theirs;
  return error;
}

// WriteAt, Truncate and Sync need a file opened with kUpdate, as each asks for write access on the
// handle; the lock can be taken with read access alone.
OsError File::Open(const std::string& path, Access access, File& file) {
  // Shared with everyone, so that a reader elsewhere never makes a run fail; runs take turns
  // through the lock instead.
  DWORD rights = access == Access::kUpdate ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE handle = CreateFileW(SystemPath(path).c_str(), rights,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  return Opened(reinterpret_cast<intptr_t>(handle), OpenFailure(handle, path), path, file);
}

OsError File::IsRegular(bool& regular) const {
  assert(is_open() && "only an open file is asked, locked or changed");
  // Tells a disk file from a pipe or a character device. A folder does not get this far, as
  // CreateFileW refuses one without FILE_FLAG_BACKUP_SEMANTICS.
  regular = GetFileType(AsHandle(handle_)) == FILE_TYPE_DISK;
  return {};
}

OsError File::Lock() {
  assert(is_open() && "only an open file is asked, locked or changed");
  OVERLAPPED at = OverlappedAt(kLockOffset);
  // Runs exclude one another by locking the same single byte. Windows enforces a lock on the bytes
  // it covers, so the rest of the file stays open to reads and writes through other handles.
  if (!LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK, /*dwReserved=*/0,
                  /*nNumberOfBytesToLockLow=*/1, /*nNumberOfBytesToLockHigh=*/0, &at)) {
    return Failed(GetLastError());
  }
  return {};
}

OsError File::TryLock(bool& taken) {
  assert(is_open() && "only an open file is asked, locked or changed");
  OVERLAPPED at = OverlappedAt(kLockOffset);
  taken = LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                     /*dwReserved=*/0, /*nNumberOfBytesToLockLow=*/1,
                     /*nNumberOfBytesToLockHigh=*/0, &at);
  if (taken) return {};
  DWORD error = GetLastError();
  // Either code means that another holds the byte: no error, and `taken` is already false.
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return {};
  return Failed(error);
}

OsError File::ReadAt(uint64_t offset, char* buffer, size_t size, size_t& got) const {
  assert(is_open() && "only an open file is read or written");
  assert((size == 0 || buffer != nullptr) && offset <= UINT64_MAX - size && "a span in range");
  OVERLAPPED at = OverlappedAt(offset);
  DWORD count = 0;
  got = 0;
  // A request for 3 GiB moves at most 1 GiB, and `got` tells how much; the cap also keeps the size
  // within a DWORD.
  if (!ReadFile(AsHandle(handle_), buffer,
                static_cast<DWORD>(size < kMostPerCall ? size : kMostPerCall), &count, &at)) {
    DWORD error = GetLastError();
    // A read that begins at or past the end fails with this code when it is given an offset; it is
    // turned into success with `got` at 0.
    if (error == ERROR_HANDLE_EOF) return {};
    return Failed(error);
  }
  got = count;
  return {};
}

OsError File::WriteAt(uint64_t offset, const char* data, size_t size, size_t& done) {
  assert(is_open() && "only an open file is read or written");
  assert((size == 0 || data != nullptr) && offset <= UINT64_MAX - size && "a span in range");
  OVERLAPPED at = OverlappedAt(offset);
  DWORD count = 0;
  done = 0;
  // Capped as in ReadAt, so a caller goes on from offset + done until all is written.
  if (!WriteFile(AsHandle(handle_), data,
                 static_cast<DWORD>(size < kMostPerCall ? size : kMostPerCall), &count, &at)) {
    return Failed(GetLastError());
  }
  done = count;
  return {};
}

OsError File::Sync() {
  assert(is_open() && "only an open file is asked, locked or changed");
  if (!FlushFileBuffers(AsHandle(handle_))) return Failed(GetLastError());
  return {};
}

OsError File::Truncate(uint64_t length) {
  assert(is_open() && "only an open file is asked, locked or changed");
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(length);
  // The end is set at the handle's file position, so the move must come first, and a failed move
  // must stop the second call, which would cut the file elsewhere. ReadAt and WriteAt give their
  // own offsets, so the moved position does not affect them.
  if (!SetFilePointerEx(AsHandle(handle_), position, /*lpNewFilePointer=*/nullptr, FILE_BEGIN) ||
      !SetEndOfFile(AsHandle(handle_))) {
    return Failed(GetLastError());
  }
  return {};
}

OsError File::Size(uint64_t& size) const {
  assert(is_open() && "only an open file is asked, locked or changed");
  LARGE_INTEGER value;
  if (!GetFileSizeEx(AsHandle(handle_), &value)) return Failed(GetLastError());
  size = static_cast<uint64_t>(value.QuadPart);
  return {};
}

OsError FileError(unsigned long code, const std::string& path) {
  using Kind = OsError::Kind;
  // Windows has one code for a missing file and another for a missing folder on the way to it.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return {Kind::kNotThere, path, code};
  }
  if (code == ERROR_DIRECTORY) return {Kind::kIsAFolder, path, code};
  // The first comes from an open that another program's sharing mode forbids, the second from
  // touching bytes another handle has locked. TryLock answers the second itself.
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
    return {Kind::kBusy, path, code};
  }
  return {code, path};
}

// No limit is looked up here; the largest value lets any size pass a comparison.
uint64_t WritableSizeLimit() { return std::numeric_limits<uint64_t>::max(); }

// `ms` must not be negative: -1 would become INFINITE.
void PauseMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace portpulse::file_access
