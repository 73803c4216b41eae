#pragma once

// The few operations on a data file that each platform supplies: facts, and where a call fails an
// OsError naming the file, nothing of what they mean to a run. How a data file is read, how the
// tally is rewritten and how the run log is appended to are written once, over these, in
// datafiles/.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "os/os_error.h"

namespace portpulse::file_access {

enum class Access { kRead, kUpdate };

/// The error of a call about the file `path` that failed with the system's `code`, of the kind
/// that code means on this system: kNotThere (the file, or a folder on its path), kIsAFolder, kBusy
/// (another program holds it, Windows), else kSystem.
OsError FileError(unsigned long code, const std::string& path);

/// An open data file. Closing it (the destructor) releases its lock.
class File {
 public:
  File() = default;
  File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = kClosed;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  /// Opens the existing file at `path` for reading, or for reading and writing, into `file`.
  /// Opening never waits on a FIFO or device; on Windows the file is shared with every other
  /// program.
  static OsError Open(const std::string& path, Access access, File& file);

  /// Opens the file at `path` for reading and writing into `file`, making it when there is none
  /// (with the access that the system gives a new file of this process's there).
  static OsError OpenOrCreate(const std::string& path, File& file);

  bool is_open() const { return handle_ != kClosed; }

  /// Whether the file at `path` is still this one (it was not renamed or replaced since it was
  /// opened): `at` is false, with no error, when there is no file at `path` now.
  OsError IsAt(const std::string& path, bool& at) const;

  /// Whether it is a plain file on disk (not a directory, FIFO, device or pipe).
  OsError IsRegular(bool& regular) const;

  /// Takes the exclusive lock that runs take turns by, waiting for it.
  OsError Lock();
  /// Takes that lock if it is free; `taken` says whether it was.
  OsError TryLock(bool& taken);

  /// One read at `offset`; `got` is 0 at the end of the file.
  OsError ReadAt(uint64_t offset, char* buffer, size_t size, size_t& got) const;

  /// One write at `offset`; `done` may come back short of `size`.
  OsError WriteAt(uint64_t offset, const char* data, size_t size, size_t& done);

  /// Makes what was written lasting: on the disk, not only in the system's cache.
  OsError Sync();

  OsError Truncate(uint64_t length);
  OsError Size(uint64_t& size) const;

 private:
  static constexpr intptr_t kClosed = -1;  // neither a descriptor nor a handle
  File(intptr_t handle, const std::string& path) : handle_(handle), path_(path) {}
  // The file that `path` opened as `handle` into `file`, or why not: the system's `failure` (read
  // only where the handle says the open failed, whatever the code).
  static OsError Opened(intptr_t handle, unsigned long failure, const std::string& path,
                        File& file) {
    if (handle == kClosed) return FileError(failure, path);
    file = File(handle, path);
    return {};
  }
  OsError Failed(unsigned long code) const { return FileError(code, path_); }
  intptr_t handle_ = kClosed;  // a descriptor (POSIX) or a HANDLE (Windows)
  std::string path_;           // what it was opened by, which each of its errors names
};

/// The largest file size this process may write (the file-size resource limit, POSIX).
uint64_t WritableSizeLimit();

/// Sleeps, for the retries of a busy file.
void PauseMs(int ms);

}  // namespace portpulse::file_access
