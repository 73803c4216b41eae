// Preloaded into the program by the crash-safety and failure tests. It hooks the calls by which the
// program reads, locks and rewrites the data files: pread, flock, pwrite, fdatasync and ftruncate
// (the program makes no other use of them: the turn's stamp goes through preadv and pwritev, and
// the stand-in's journal uses write, which pass). It
// can
//   FAULT_SHIM_KILL=<call>:<before|after>   kill the process with SIGKILL just before or just
//                                          after the first such call;
//   FAULT_SHIM_FAIL=<call>:<short|eio>[:all] make the first such call (or every one) write only
//                                          half its bytes, or fail with EIO without doing anything
//                                          (flock and pread: eio only);
//   FAULT_SHIM_SIGNAL=<call>:<before|after>:<n>  send the process signal n just before or just
//                                          after the first such call, and go on once the program
//                                          has taken it (it is no longer pending).
// It also moves the wall clock, as a time service or a person stepping it would:
//   FAULT_SHIM_WALL_SHIFT_S=<seconds>      CLOCK_REALTIME reads that many seconds later (or
//                                          earlier, below 0); the monotonic clocks stay as they
//                                          are.

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether signal `n` is pending for the process, from its status file.
bool Pending(int n) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  unsigned long long pending = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "ShdPnd:", 7) == 0) pending = std::strtoull(line + 7, nullptr, 16);
  }
  std::fclose(status);
  return (pending >> (n - 1)) & 1;
}

void MaybeKill(const char* call, const char* phase) {
  static bool done = false;
  if (done) return;
  const std::string point = std::string(call) + ":" + phase;
  if (const char* at = std::getenv("FAULT_SHIM_KILL"); at != nullptr && point == at) {
    done = true;
    kill(getpid(), SIGKILL);
  }
  const char* at = std::getenv("FAULT_SHIM_SIGNAL");
  if (at == nullptr || std::string(at).rfind(point + ":", 0) != 0) return;
  done = true;
  const int n = std::atoi(at + point.size() + 1);
  kill(getpid(), n);
  // Taken by the program's thread that hears signals; then a moment for it to act on it.
  for (int i = 0; i < 2000 && Pending(n); ++i) usleep(1000);
  usleep(50'000);
}

enum class Fault { kNone, kShort, kIoError };

// The fault for this call of `call`, counting its calls.
Fault FaultFor(const char* call) {
  const char* setting = std::getenv("FAULT_SHIM_FAIL");
  if (setting == nullptr) return Fault::kNone;
  std::string wanted = setting;
  std::string prefix = std::string(call) + ":";
  if (wanted.rfind(prefix, 0) != 0) return Fault::kNone;
  std::string how = wanted.substr(prefix.size());
  bool every = how.size() > 4 && how.compare(how.size() - 4, 4, ":all") == 0;
  if (every) how.resize(how.size() - 4);
  static int calls = 0;
  if (++calls > 1 && !every) return Fault::kNone;
  return how == "short" ? Fault::kShort : how == "eio" ? Fault::kIoError : Fault::kNone;
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int flock(int fd, int operation) {
  MaybeKill("flock", "before");
  if (FaultFor("flock") == Fault::kIoError) {
    errno = EIO;
    return -1;
  }
  int result = Next<int (*)(int, int)>("flock")(fd, operation);
  MaybeKill("flock", "after");
  return result;
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  if (FaultFor("pread") == Fault::kIoError) {
    errno = EIO;
    return -1;
  }
  return Next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  return pread(fd, data, size, offset);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  MaybeKill("pwrite", "before");
  Fault fault = FaultFor("pwrite");
  if (fault == Fault::kIoError) {
    errno = EIO;
    return -1;
  }
  if (fault == Fault::kShort) size /= 2;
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
  if (FaultFor("fdatasync") == Fault::kIoError) {
    errno = EIO;
    return -1;
  }
  int result = Next<int (*)(int)>("fdatasync")(fd);
  MaybeKill("fdatasync", "after");
  return result;
}

int ftruncate(int fd, off_t length) {
  MaybeKill("ftruncate", "before");
  if (FaultFor("ftruncate") == Fault::kIoError) {
    errno = EIO;
    return -1;
  }
  int result = Next<int (*)(int, off_t)>("ftruncate")(fd, length);
  MaybeKill("ftruncate", "after");
  return result;
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int clock_gettime(clockid_t clock, timespec* now) {
  const int result = Next<int (*)(clockid_t, timespec*)>("clock_gettime")(clock, now);
  const char* shift = std::getenv("FAULT_SHIM_WALL_SHIFT_S");
  if (result == 0 && shift != nullptr &&
      (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    now->tv_sec += static_cast<time_t>(std::strtoll(shift, nullptr, 10));
  }
  return result;
}

}  // extern "C"
