#include "datafiles/data_file.h"

#include <algorithm>
#include <string>

#include "common/os_error.h"
#include "common/run_error.h"
#include "datafiles/file_access.h"
#include "datafiles/text.h"

namespace portpulse {
namespace {

using fileio::Access;
using fileio::File;
using fileio::OsCode;

[[noreturn]] void Fail(Failure failure, const char* what, const std::string& path,
                       const std::string& reason) {
  throw RunError(failure, Describe(what, path, reason));
}

[[noreturn]] void FailOs(Failure failure, const char* what, const std::string& path, OsCode error) {
  Fail(failure, what, path, OsErrorText(error, path));
}

// Another program (a spreadsheet, a backup or sync tool, a virus scanner) may hold the file open
// without sharing it for a moment; it is tried again for about two seconds.
File OpenWhenFree(const std::string& path, Access access, OsCode& error) {
  constexpr int kPauseMs = 50;
  constexpr int kTries = 2000 / kPauseMs;
  for (int attempt = 1;; ++attempt) {
    File file = File::Open(path, access, error);
    if (file.is_open() || !fileio::IsBusy(error) || attempt == kTries) return file;
    fileio::PauseMs(kPauseMs);
  }
}

[[noreturn]] void FailToOpen(const std::string& path, OsCode error) {
  if (fileio::IsBusy(error)) {
    Fail(Failure::kBusy, "cannot read", path, "the file is in use by another program");
  }
  FailOs(Failure::kNoInput, "cannot read", path, error);
}

// A directory, FIFO or device would fail to read, block, or never end; only plain files are data.
void RequireRegularFile(const File& file, const std::string& path) {
  OsCode error = 0;
  if (file.IsRegular(error)) return;
  if (error != 0) FailOs(Failure::kIoError, "cannot read", path, error);
  Fail(Failure::kNoInput, "cannot read", path, "not a regular file");
}

std::string ReadLine(const File& file, const std::string& path) {
  FirstLineReader reader;
  char chunk[4096];
  uint64_t offset = 0;
  for (;;) {
    // Never more than one byte past the longest line allowed (and a byte order mark).
    size_t want = std::min(sizeof chunk, kMostLineBytes + 4 - reader.size());
    size_t got = 0;
    if (OsCode error = file.ReadAt(offset, chunk, want, got); error != 0) {
      FailOs(Failure::kIoError, "cannot read", path, error);
    }
    if (got == 0 || reader.Add(std::string_view(chunk, got))) break;
    offset += got;
    if (reader.size() > kMostLineBytes + 3) break;
  }
  FirstLineReader::Result result = std::move(reader).Finish();
  if (result.utf16) {
    Fail(Failure::kDataError, "cannot read", path, "is UTF-16 text; save it as ANSI or UTF-8");
  }
  if (!result.line) Fail(Failure::kNoInput, "cannot read", path, "the file is empty");
  if (result.line->size() > kMostLineBytes) {
    Fail(Failure::kDataError, "cannot read", path,
         "the first line is longer than " + std::to_string(kMostLineBytes) + " bytes");
  }
  return std::move(*result.line);
}

// Puts back what the unfinished rewrite changed: the old bytes over the first `changed` bytes,
// the old length if the file grew, all of it made lasting. False when that failed too.
bool Undo(File& file, const std::string& old_bytes, uint64_t old_size, uint64_t changed) {
  std::string put_back = old_bytes.substr(0, std::min<uint64_t>(changed, old_bytes.size()));
  size_t done = 0;
  if (!put_back.empty() &&
      (file.WriteAt(0, put_back.data(), put_back.size(), done) != 0 || done != put_back.size())) {
    return false;
  }
  uint64_t size = 0;
  if (file.Size(size) != 0) return false;
  if (size > old_size && file.Truncate(old_size) != 0) return false;
  return file.Flush() == 0;
}

}  // namespace

std::string ReadFirstLine(const std::string& path) {
  OsCode error = 0;
  File file = OpenWhenFree(path, Access::kRead, error);
  if (!file.is_open()) FailToOpen(path, error);
  RequireRegularFile(file, path);
  return ReadLine(file, path);
}

void RewriteFirstLine(const std::string& path,
                      const std::function<std::string(const std::string&)>& next) {
  OsCode error = 0;
  OsCode write_error = 0;
  File file = OpenWhenFree(path, Access::kUpdate, error);
  if (!file.is_open() && !fileio::IsMissing(error) && !fileio::IsBusy(error)) {
    // Not writable: still read it, so that a missing, empty or broken tally is reported as such
    // before the lack of write access is.
    write_error = error;
    file = OpenWhenFree(path, Access::kRead, error);
  }
  if (!file.is_open()) FailToOpen(path, error);
  RequireRegularFile(file, path);

  // Held until the file is closed, so that concurrent runs take their turns and none is lost.
  if (OsCode lock_error = file.Lock(); lock_error != 0) {
    FailOs(Failure::kIoError, "cannot lock", path, lock_error);
  }
  const std::string line = next(ReadLine(file, path));
  if (write_error != 0) FailOs(Failure::kCannotWrite, "cannot write", path, write_error);

  // A write past the file-size limit would stop half way (and, on POSIX, raise SIGXFSZ): a short
  // tally reads as a wrong number, so nothing is written that would not fit.
  if (line.size() > fileio::WritableSizeLimit()) {
    Fail(Failure::kCannotWrite, "cannot write", path,
         "the new tally would pass the process's file-size limit; the tally is unchanged");
  }

  // The bytes the new line will cover, to put them back if the rewrite cannot be finished.
  uint64_t old_size = 0;
  if (OsCode size_error = file.Size(old_size); size_error != 0) {
    FailOs(Failure::kIoError, "cannot read", path, size_error);
  }
  std::string old_bytes(static_cast<size_t>(std::min<uint64_t>(line.size(), old_size)), '\0');
  size_t got = 0;
  if (OsCode read_error = file.ReadAt(0, old_bytes.data(), old_bytes.size(), got);
      read_error != 0 || got != old_bytes.size()) {
    FailOs(Failure::kIoError, "cannot read", path, read_error);
  }

  // In place rather than emptying first: the new line ends in CR LF, and readers stop at the first
  // CR, so until the cut below any old bytes left past it are never read. The flush comes before
  // the cut so that a crash cannot leave a short file whose new line never reached the disk.
  size_t changed = 0;
  std::string reason;
  // A short write is not tried again: with signals held, only a full disk, a quota or the size
  // limit cuts a write to a plain file short, and the next one would fail too.
  if (OsCode write_failed = file.WriteAt(0, line.data(), line.size(), changed); write_failed != 0) {
    reason = OsErrorText(write_failed, path);
  } else if (changed != line.size()) {
    reason =
        "wrote only " + std::to_string(changed) + " of " + std::to_string(line.size()) + " bytes";
  } else if (OsCode flush_failed = file.Flush(); flush_failed != 0) {
    reason = OsErrorText(flush_failed, path);
  } else if (OsCode cut_failed = file.Truncate(line.size()); cut_failed != 0) {
    reason = OsErrorText(cut_failed, path);
  } else {
    return;
  }
  // Never the new value behind a failure report: a caller that retries would count twice.
  if (Undo(file, old_bytes, old_size, changed)) {
    Fail(Failure::kCannotWrite, "cannot write", path, reason + "; the tally is unchanged");
  }
  Fail(Failure::kCannotWrite, "cannot write", path,
       reason + "; putting the old tally back failed too, so it may hold the new value");
}

}  // namespace portpulse
