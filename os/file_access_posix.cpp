/*
 * Carries out the data file operations with POSIX calls on a descriptor that each File holds as a
 * number. Open and OpenOrCreate pass what open gave through Opened, which makes either a File that
 * owns the descriptor or an error naming the path. Reads and writes carry their own offset, so no
 * call depends on where an earlier one left the file position. Reads, writes, lock calls and the
 * sleep are begun again when a signal interrupts them, so their callers never see EINTR.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "os/file_access.h"

namespace portpulse::file_access {

// Closes the descriptor held so far, and with it any lock on it, before taking over the other's.
// The other is left closed, so that its destructor does not close the same descriptor again.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() {
  if (is_open()) close(static_cast<int>(handle_));
}

// A failed open gives -1, which is kClosed, and so Opened knows it. On failure `file` keeps what
// it had; on success anything it held is closed by the move.
OsError File::Open(const std::string& path, Access access, File& file) {
  // O_NONBLOCK keeps a FIFO from holding the run at open; such files are refused just after.
  int flags = (access == Access::kUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = open(path.c_str(), flags);
  return Opened(fd, fd < 0 ? LastOsError() : 0, path, file);
}

// Neither O_EXCL nor O_TRUNC is given, so an existing file is opened with its content. The umask
// takes its bits from 0666 for a new one.
OsError File::OpenOrCreate(const std::string& path, File& file) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  return Opened(fd, fd < 0 ? LastOsError() : 0, path, file);
}

OsError File::IsAt(const std::string& path, bool& at) const {
  assert(is_open() && "only an open file is asked, locked or changed");
  struct stat mine;
  struct stat there;
  at = false;
  if (fstat(static_cast<int>(handle_), &mine) != 0) return Failed(LastOsError());
  if (stat(path.c_str(), &there) != 0) {
    // No file there is an answer, not an error. Other failures name the `path` asked about, not
    // the one this file was opened by.
    if (errno != ENOENT) return FileError(LastOsError(), path);
    return {};
  }
  // An inode number is unique only within its device, so both must match.
  at = mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  return {};
}

// Asks the open descriptor rather than the path, so the answer holds for the file already opened
// even if the path has since been given to another.
OsError File::IsRegular(bool& regular) const {
  assert(is_open() && "only an open file is asked, locked or changed");
  struct stat info;
  regular = false;
  if (fstat(static_cast<int>(handle_), &info) != 0) return Failed(LastOsError());
  regular = S_ISREG(info.st_mode);
  return {};
}

OsError File::Lock() {
  assert(is_open() && "only an open file is asked, locked or changed");
  // A flock belongs to the open file description, so a second File opened on the same file waits
  // here too, even within one process.
  while (flock(static_cast<int>(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) return Failed(LastOsError());
  }
  return {};
}

OsError File::TryLock(bool& taken) {
  assert(is_open() && "only an open file is asked, locked or changed");
  taken = false;
  while (flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) != 0) {
    // Held by another: no error, and `taken` stays false.
    if (errno == EWOULDBLOCK) return {};
    if (errno != EINTR) return Failed(LastOsError());
  }
  taken = true;
  return {};
}

OsError File::ReadAt(uint64_t offset, char* buffer, size_t size, size_t& got) const {
  assert(is_open() && "only an open file is read or written");
  // The span must not wrap: with a size of 11, the highest offset allowed is UINT64_MAX - 11.
  assert((size == 0 || buffer != nullptr) && offset <= UINT64_MAX - size && "a span in range");
  for (;;) {
    ssize_t count = pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (count >= 0) {
      // May be less than `size`, so a caller that needs the whole span goes on from offset + got.
      got = static_cast<size_t>(count);
      return {};
    }
    if (errno != EINTR) return Failed(LastOsError());
  }
}

OsError File::WriteAt(uint64_t offset, const char* data, size_t size, size_t& done) {
  assert(is_open() && "only an open file is read or written");
  assert((size == 0 || data != nullptr) && offset <= UINT64_MAX - size && "a span in range");
  done = 0;
  for (;;) {
    ssize_t count = pwrite(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (count >= 0) {
      done = static_cast<size_t>(count);
      return {};
    }
    if (errno != EINTR) return Failed(LastOsError());
  }
}

OsError File::Sync() {
  assert(is_open() && "only an open file is asked, locked or changed");
  // Flushes the data and what is needed to read it back, such as a new size, but need not write
  // the file's times.
  if (fdatasync(static_cast<int>(handle_)) != 0) return Failed(LastOsError());
  return {};
}

OsError File::Truncate(uint64_t length) {
  assert(is_open() && "only an open file is asked, locked or changed");
  // A length past the present end makes the file longer, filled with zeros.
  if (ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) != 0) {
    return Failed(LastOsError());
  }
  return {};
}

OsError File::Size(uint64_t& size) const {
  assert(is_open() && "only an open file is asked, locked or changed");
  struct stat info;
  if (fstat(static_cast<int>(handle_), &info) != 0) return Failed(LastOsError());
  size = static_cast<uint64_t>(info.st_size);
  return {};
}

OsError FileError(unsigned long code, const std::string& path) {
  // POSIX files are never held exclusively: nothing here is kBusy.
  using Kind = OsError::Kind;
  if (code == ENOENT) return {Kind::kNotThere, path, code};
  if (code == EISDIR) return {Kind::kIsAFolder, path, code};
  return {code, path};
}

uint64_t WritableSizeLimit() {
  struct rlimit limit;
  // The soft limit is the one the system enforces. No limit, and a failure to ask, both give the
  // largest value, so callers can compare without a special case.
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

void PauseMs(int ms) {
  // 1500 ms becomes 1 s and 500,000,000 ns; the nanoseconds must stay below a whole second.
  timespec pause{ms / 1000, (ms % 1000) * 1'000'000L};
  // The time left is written back into `pause`, so an interrupted sleep goes on with the rest
  // instead of starting over.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace portpulse::file_access
