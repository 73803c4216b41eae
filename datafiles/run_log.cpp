#include "datafiles/run_log.h"

#include "common/report_text.h"
#include "common/run_error.h"
#include "common/wait_limits.h"
#include "datafiles/open_when_free.h"
#include "os/file_access.h"
#include "os/file_system.h"
#include "os/os_error.h"

namespace portpulse {
namespace {

using file_access::Access;
using file_access::File;

constexpr int kPauseMs = 5;
constexpr int kTries = kHeldFileWaitMs / kPauseMs;  // for the log's lock

[[noreturn]] void FailOs(const OsError& error) {
  throw RunError(Failure::kCannotWrite,
                 Describe("cannot write", error.subject, GivenReason(OsErrorText(error))));
}

[[noreturn]] void FailBusy(const std::string& path) {
  throw RunError(Failure::kBusy,
                 Describe("cannot write", path,
                          "the log is held by another program, which has not let go within " +
                              std::to_string(kHeldFileWaitMs / 1000) + " s"));
}

// The log opened to write, or not open when there is none. A program that holds it without sharing
// (Windows) is waited for, as for the data files.
File OpenLog(const std::string& path) {
  File log;
  OsError error = OpenWhenFree(path, Access::kUpdate, log);
  if (!error.failed()) {
    bool regular = false;
    if (error = log.IsRegular(regular); error.failed()) FailOs(error);
    if (!regular) {
      throw RunError(Failure::kCannotWrite, Describe("cannot write", path, "not a regular file"));
    }
    return log;
  }
  if (file_access::IsMissing(error)) return File();
  if (file_access::IsBusy(error)) FailBusy(path);
  FailOs(error);
}

void LockLog(File& log, const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    bool taken = false;
    if (OsError error = log.TryLock(taken); error.failed()) FailOs(error);
    if (taken) return;
    if (attempt == kTries) FailBusy(path);
    file_access::PauseMs(kPauseMs);
  }
}

// No log at the path: either nobody keeps one, or another run is between renaming the full log and
// making the new one, which it does holding the old log's lock. Waits for such a run; true when
// the log is to be looked for again.
bool RotationUnderWay(const std::string& path) {
  File old;
  if (File::Open(path + ".1", Access::kRead, old).failed()) return false;
  bool taken = false;
  if (old.TryLock(taken).failed() || taken) return false;
  LockLog(old, path + ".1");
  return true;
}

// The log at `path`, open and locked, and still the file at the path; not open when there is none.
File LockedLog(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    File log = OpenLog(path);
    if (!log.is_open()) {
      if (attempt < kTries && RotationUnderWay(path)) continue;
      return log;
    }
    LockLog(log, path);
    // Renamed while this run waited for its lock: the lines go to the log that took its place.
    bool at = false;
    if (OsError error = log.IsAt(path, at); error.failed()) FailOs(error);
    if (at) return log;
    if (attempt == kTries) FailBusy(path);
  }
}

// Renames the full log and begins a new one, locked, in its place; the old one's lock is let go
// only once the new one is there.
File Rotate(File full, const std::string& path) {
  if (OsError error = file_access::Rename(path, path + ".1"); error.failed()) FailOs(error);
  File log;
  if (OsError error = File::OpenOrCreate(path, log); error.failed()) FailOs(error);
  log.CopyAccessFrom(full);  // a best effort: the log is written either way
  LockLog(log, path);
  return log;
}

void WriteAll(File& log, const std::string& path, uint64_t at, const std::string& bytes) {
  size_t done = 0;
  if (OsError error = log.WriteAt(at, bytes.data(), bytes.size(), done); error.failed()) {
    FailOs(error);
  }
  if (done != bytes.size()) {
    throw RunError(Failure::kCannotWrite, Describe("cannot write", path,
                                                   "wrote only " + std::to_string(done) + " of " +
                                                       std::to_string(bytes.size()) + " bytes"));
  }
}

// Whether the log's last line is whole. A power cut while the log grew can leave it cut short, or
// its new length on disk before its bytes (NULs); the next line must not run on from there.
bool EndsWithWholeLine(const File& log, uint64_t size) {
  char last = '\n';
  size_t got = 0;
  if (OsError error = log.ReadAt(size - 1, &last, 1, got); error.failed()) FailOs(error);
  return got == 1 && last == '\n';
}

}  // namespace

LogState AppendToLog(const std::string& path, const std::string& line, const std::string& header,
                     uint64_t most_bytes) {
  File log = LockedLog(path);
  if (!log.is_open()) return LogState::kOff;
  uint64_t size = 0;
  if (OsError error = log.Size(size); error.failed()) FailOs(error);
  if (size >= most_bytes) {
    log = Rotate(std::move(log), path);
    size = 0;
  }
  std::string bytes = size == 0 ? header + line : line;
  if (size != 0 && !EndsWithWholeLine(log, size)) bytes = TextLineEnd() + bytes;
  WriteAll(log, path, size, bytes);
  return LogState::kAppended;
}

LogState CheckLog(const std::string& path) {
  return OpenLog(path).is_open() ? LogState::kAppended : LogState::kOff;
}

}  // namespace portpulse
