#include "datafiles/first_line.h"

#include <algorithm>
#include <string>

#include "common/overrun.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "common/wait_limits.h"
#include "datafiles/open_when_free.h"
#include "datafiles/rewrite_in_place.h"
#include "datafiles/text.h"
#include "os/deadline.h"
#include "os/file_access.h"
#include "os/os_error.h"

namespace portpulse {
namespace {

using file_access::Access;
using file_access::File;

[[noreturn]] void Fail(Failure failure, const char* what, const std::string& path,
                       const std::string& reason) {
  throw RunError(failure, Describe(what, path, reason));
}

[[noreturn]] void FailOs(Failure failure, const char* what, const OsError& error) {
  Fail(failure, what, error.subject, GivenReason(OsErrorText(error)));
}

// `missing`: what the report of a missing file adds, or empty.
[[noreturn]] void FailToOpen(const std::string& path, const OsError& error,
                             const std::string& missing = "") {
  if (error.kind == OsError::Kind::kIsAFolder) {
    Fail(Failure::kNoInput, "cannot read", path, "not a regular file");
  }
  if (error.kind == OsError::Kind::kBusy) {
    Fail(Failure::kBusy, "cannot read", path, "the file is in use by another program");
  }
  if (error.kind == OsError::Kind::kNotThere && !missing.empty()) {
    Fail(Failure::kNoInput, "cannot read", path, GivenReason(OsErrorText(error)) + "; " + missing);
  }
  FailOs(Failure::kNoInput, "cannot read", error);
}

// A directory, FIFO or device would fail to read, block, or never end; only plain files are data.
void RequireRegularFile(const File& file, const std::string& path) {
  bool regular = false;
  if (OsError error = file.IsRegular(regular); error.failed()) {
    FailOs(Failure::kIoError, "cannot read", error);
  }
  if (regular) return;
  Fail(Failure::kNoInput, "cannot read", path, "not a regular file");
}

std::string ReadLine(const File& file, const std::string& path) {
  FirstLineReader reader;
  char chunk[4096];
  uint64_t offset = 0;
  bool reached_end = false;
  for (;;) {
    // Never more than one byte past the longest line allowed (and a byte order mark).
    size_t want = std::min(sizeof chunk, kMostLineBytes + 4 - reader.size());
    size_t got = 0;
    if (OsError error = file.ReadAt(offset, chunk, want, got); error.failed()) {
      FailOs(Failure::kIoError, "cannot read", error);
    }
    reached_end = got == 0;
    if (got == 0 || reader.Add(std::string_view(chunk, got))) break;
    offset += got;
    if (reader.size() > kMostLineBytes + 3) break;
  }
  FirstLineReader::Result result = std::move(reader).Finish(reached_end);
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

// Opens the file to rewrite it. When it is not writable it is still opened to read, and the
// reason is kept in `write_error`, so that a missing, empty or broken tally is reported as such
// before the lack of write access is.
File OpenForRewrite(const std::string& path, OsError& write_error, const std::string& missing) {
  File file;
  OsError error = OpenWhenFree(path, Access::kUpdate, file);
  using Kind = OsError::Kind;
  if (error.failed() && error.kind != Kind::kNotThere && error.kind != Kind::kBusy &&
      error.kind != Kind::kIsAFolder) {
    write_error = error;
    error = OpenWhenFree(path, Access::kRead, file);
  }
  if (error.failed()) FailToOpen(path, error, missing);
  RequireRegularFile(file, path);
  return file;
}

// The lack of write access that OpenForRewrite found, reported once the first line is known good.
void FailIfNotWritable(const OsError& write_error) {
  if (write_error.failed()) {
    Fail(Failure::kCannotWrite, "cannot write", write_error.subject,
         GivenReason(OsErrorText(write_error)) + "; " + kTallyUnchanged);
  }
}

// Held until the file is closed, so that concurrent runs take their turns and none is lost. A
// holder that never lets go (a hung program, a crashed client's lock on a file share) must not
// hold the run for ever; runs that take turns hold it for a millisecond each.
void LockForRewrite(File& file, const std::string& path, const std::string& held_too_long) {
  bool taken = false;
  if (OsError error = file.TryLock(taken); error.failed()) {
    FailOs(Failure::kIoError, "cannot lock", error);
  }
  if (taken) return;
  const Overrun held(RunError(
      Failure::kBusy, Describe("cannot lock", path,
                               "the tally is locked by another program, which has not let go "
                               "within " +
                                   SecondsText(kOutsideWaitLimitMs) + "; " + kTallyUnchanged) +
                          held_too_long));
  Deadline bound(held);
  if (OsError error = file.Lock(); error.failed()) {
    FailOs(Failure::kIoError, "cannot lock", error);
  }
}

}  // namespace

std::string ReadFirstLine(const std::string& path) {
  File file;
  if (OsError error = OpenWhenFree(path, Access::kRead, file); error.failed()) {
    FailToOpen(path, error);
  }
  RequireRegularFile(file, path);
  return ReadLine(file, path);
}

void RewriteFirstLine(const std::string& path,
                      const std::function<std::string(const std::string&)>& next,
                      const std::function<void()>& on_rewrite, Rewritten& rewritten,
                      const std::string& missing, const std::string& held_too_long) {
  rewritten = Rewritten::kNo;
  OsError write_error;
  File file = OpenForRewrite(path, write_error, missing);
  LockForRewrite(file, path, held_too_long);
  const std::string line = next(ReadLine(file, path));
  FailIfNotWritable(write_error);

  // A write past the file-size limit would stop half way (and, on POSIX, raise SIGXFSZ): a short
  // tally reads as a wrong number, so nothing is written that would not fit.
  if (line.size() > file_access::WritableSizeLimit()) {
    Fail(Failure::kCannotWrite, "cannot write", path,
         std::string("the new tally would pass the process's file-size limit; ") + kTallyUnchanged);
  }
  rewrite::RewriteInPlace(file, path, line, on_rewrite, rewritten);
}

std::string CheckFirstLineRewrite(const std::string& path,
                                  const std::function<std::string(const std::string&)>& next,
                                  const std::string& missing) {
  OsError write_error;
  File file = OpenForRewrite(path, write_error, missing);
  // Locked as a run locks it, so that a lock that another program holds is found here and not
  // only by the next run.
  LockForRewrite(file, path, "");
  const std::string line = next(ReadLine(file, path));
  FailIfNotWritable(write_error);
  return line;
}

}  // namespace portpulse
