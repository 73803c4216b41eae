#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "os/file_access.h"

namespace portpulse::file_access {
namespace {

OsCode Errno() { return static_cast<OsCode>(errno); }

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() {
  if (is_open()) close(static_cast<int>(handle_));
}

File File::Open(const std::string& path, Access access, OsCode& error) {
  // O_NONBLOCK keeps a FIFO from holding the run at open; such files are refused just after.
  int flags = (access == Access::kUpdate ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open(path.c_str(), flags);
  error = fd < 0 ? Errno() : 0;
  return fd < 0 ? File() : File(fd);
}

File File::OpenOrCreate(const std::string& path, OsCode& error) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  error = fd < 0 ? Errno() : 0;
  return fd < 0 ? File() : File(fd);
}

bool File::IsAt(const std::string& path, OsCode& error) const {
  struct stat mine;
  struct stat there;
  error = 0;
  if (fstat(static_cast<int>(handle_), &mine) != 0) {
    error = Errno();
    return false;
  }
  if (stat(path.c_str(), &there) != 0) {
    if (errno != ENOENT) error = Errno();
    return false;
  }
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

OsCode File::CopyAccessFrom(const File& other) {
  struct stat info;
  if (fstat(static_cast<int>(other.handle_), &info) != 0) return Errno();
  return fchmod(static_cast<int>(handle_), info.st_mode & 07777) == 0 ? 0 : Errno();
}

bool File::IsRegular(OsCode& error) const {
  struct stat info;
  if (fstat(static_cast<int>(handle_), &info) != 0) {
    error = Errno();
    return false;
  }
  error = 0;
  return S_ISREG(info.st_mode);
}

OsCode File::Lock() {
  while (flock(static_cast<int>(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) return Errno();
  }
  return 0;
}

OsCode File::TryLock(bool& taken) {
  taken = false;
  while (flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return Errno();
  }
  taken = true;
  return 0;
}

OsCode File::ReadAt(uint64_t offset, char* buffer, size_t size, size_t& got) const {
  for (;;) {
    ssize_t count = pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (count >= 0) {
      got = static_cast<size_t>(count);
      return 0;
    }
    if (errno != EINTR) return Errno();
  }
}

OsCode File::WriteAt(uint64_t offset, const char* data, size_t size, size_t& done) {
  done = 0;
  for (;;) {
    ssize_t count = pwrite(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (count >= 0) {
      done = static_cast<size_t>(count);
      return 0;
    }
    if (errno != EINTR) return Errno();
  }
}

OsCode File::Sync() { return fdatasync(static_cast<int>(handle_)) == 0 ? 0 : Errno(); }

OsCode File::Truncate(uint64_t length) {
  return ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) == 0 ? 0 : Errno();
}

OsCode File::Size(uint64_t& size) const {
  struct stat info;
  if (fstat(static_cast<int>(handle_), &info) != 0) return Errno();
  size = static_cast<uint64_t>(info.st_size);
  return 0;
}

OsCode Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : Errno();
}

bool IsMissing(OsCode error) { return error == ENOENT; }

bool IsDirectory(OsCode error) { return error == EISDIR; }

bool IsBusy(OsCode /*error*/) { return false; }  // POSIX files are never held exclusively

uint64_t WritableSizeLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

void PauseMs(int ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1'000'000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace portpulse::file_access
