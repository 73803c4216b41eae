#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"
#include "common/run_error.h"
#include "datafiles/data_file.h"
#include "datafiles/text.h"

namespace portpulse {
namespace {

[[noreturn]] void Fail(Failure failure, const char* what, const std::string& path, int error) {
  throw RunError(failure, Describe(what, path, OsErrorText(static_cast<unsigned long>(error))));
}

class PosixFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

int OpenFile(const std::string& path, int flags) {
  // O_NONBLOCK keeps a FIFO from holding the run at open; such files are refused just after.
  return open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// A directory, FIFO or device would fail to read, block, or never end; only plain files are data.
void RequireRegularFile(const PosixFile& file, const std::string& path) {
  struct stat info;
  if (fstat(file.fd(), &info) != 0) Fail(Failure::kIoError, "cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) {
    throw RunError(Failure::kNoInput, Describe("cannot read", path, "not a regular file"));
  }
}

std::string ReadLine(const PosixFile& file, const std::string& path) {
  FirstLineReader reader;
  char chunk[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t count = pread(file.fd(), chunk, sizeof chunk, offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      Fail(Failure::kIoError, "cannot read", path, errno);
    }
    if (count == 0 || reader.Add(std::string_view(chunk, static_cast<size_t>(count)))) break;
    offset += count;
  }
  std::optional<std::string> line = std::move(reader).Finish();
  if (!line) throw RunError(Failure::kNoInput, Describe("cannot read", path, "the file is empty"));
  return std::move(*line);
}

void WriteAll(const PosixFile& file, const std::string& path, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count =
        pwrite(file.fd(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (count < 0) {
      if (errno == EINTR) continue;
      Fail(Failure::kCannotWrite, "cannot write", path, errno);
    }
    done += static_cast<size_t>(count);
  }
}

}  // namespace

std::string ReadFirstLine(const std::string& path) {
  PosixFile file(OpenFile(path, O_RDONLY));
  if (file.fd() < 0) Fail(Failure::kNoInput, "cannot read", path, errno);
  RequireRegularFile(file, path);
  return ReadLine(file, path);
}

void RewriteFirstLine(const std::string& path,
                      const std::function<std::string(const std::string&)>& next) {
  int write_error = 0;
  int fd = OpenFile(path, O_RDWR);
  if (fd < 0 && errno != ENOENT) {
    // Not writable: still read it, so that a missing, empty or broken tally is reported as such
    // before the lack of write access is.
    write_error = errno;
    fd = OpenFile(path, O_RDONLY);
  }
  PosixFile file(fd);
  if (file.fd() < 0) Fail(Failure::kNoInput, "cannot read", path, errno);
  RequireRegularFile(file, path);

  // Held until the file is closed, so that concurrent runs take their turns and none is lost.
  while (flock(file.fd(), LOCK_EX) != 0) {
    if (errno != EINTR) Fail(Failure::kIoError, "cannot lock", path, errno);
  }
  std::string line = next(ReadLine(file, path));
  if (write_error != 0) Fail(Failure::kCannotWrite, "cannot write", path, write_error);

  // In place rather than emptying first: the new line ends in CR LF, and readers stop at the first
  // CR, so until the cut below any old bytes left past it are never read. The flush comes before
  // the cut so that a crash cannot leave a short file whose new line never reached the disk.
  WriteAll(file, path, line);
  if (fdatasync(file.fd()) != 0) Fail(Failure::kCannotWrite, "cannot write", path, errno);
  if (ftruncate(file.fd(), static_cast<off_t>(line.size())) != 0) {
    Fail(Failure::kCannotWrite, "cannot write", path, errno);
  }
}

}  // namespace portpulse
