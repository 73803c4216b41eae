// Preloaded into the program by the crash-safety tests: kills the process with SIGKILL just before
// or just after the first call of one file operation, named by KILL_SHIM_AT as
// "<call>:<before|after>" (calls: open-trunc, write, pwrite, fdatasync, fsync, ftruncate, rename).
// Standard error and the device library's journal are not the program's data, so writes to
// descriptors 0-2 pass.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void MaybeKill(const char* call, const char* phase) {
  const char* at = std::getenv("KILL_SHIM_AT");
  if (at == nullptr) return;
  if (std::string(at) == std::string(call) + ":" + phase) kill(getpid(), SIGKILL);
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (flags & O_TRUNC) MaybeKill("open-trunc", "before");
  int fd = Next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
  if (flags & O_TRUNC) MaybeKill("open-trunc", "after");
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open(path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2) MaybeKill("write", "before");
  ssize_t done = Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
  if (fd > 2) MaybeKill("write", "after");
  return done;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  MaybeKill("pwrite", "before");
  ssize_t done =
      Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, size, offset);
  MaybeKill("pwrite", "after");
  return done;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}

int fdatasync(int fd) {
  MaybeKill("fdatasync", "before");
  int result = Next<int (*)(int)>("fdatasync")(fd);
  MaybeKill("fdatasync", "after");
  return result;
}

int fsync(int fd) {
  MaybeKill("fsync", "before");
  int result = Next<int (*)(int)>("fsync")(fd);
  MaybeKill("fsync", "after");
  return result;
}

int ftruncate(int fd, off_t length) {
  MaybeKill("ftruncate", "before");
  int result = Next<int (*)(int, off_t)>("ftruncate")(fd, length);
  MaybeKill("ftruncate", "after");
  return result;
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int rename(const char* from, const char* to) {
  MaybeKill("rename", "before");
  int result = Next<int (*)(const char*, const char*)>("rename")(from, to);
  MaybeKill("rename", "after");
  return result;
}

}  // extern "C"
