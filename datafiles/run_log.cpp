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
                              SecondsText(kHeldFileWaitMs)));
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
  if (error.kind == OsError::Kind::kNotThere) return File();
  if (error.kind == OsError::Kind::kBusy) FailBusy(path);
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

// No log at the path: either nobody keeps one, or a run of 1.3.1 or before, which began a full log
// anew by renaming it, is between the renaming and making the new one, which it does holding the
// old log's lock. Waits for such a run; true when
// the log is to be looked for again.
bool RotationUnderWay(const std::string& path) {
  const std::string old_path = OlderHalfOf(path);
  File old;
  if (File::Open(old_path, Access::kRead, old).failed()) return false;
  bool taken = false;
  if (old.TryLock(taken).failed() || taken) return false;
  LockLog(old, old_path);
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
    // Renamed while this run waited for its lock (by an older run, or a person): the lines go to
    // the log that took its place.
    bool at = false;
    if (OsError error = log.IsAt(path, at); error.failed()) FailOs(error);
    if (at) return log;
    if (attempt == kTries) FailBusy(path);
  }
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

// Why a full log cannot be begun anew: what was refused, and on which file.
std::string NotBegunAnew(const OsError& error) {
  return Describe("cannot write", error.subject, GivenReason(OsErrorText(error)));
}

// Begins the full `log` (locked, `size` bytes) anew in place: its lines over those of the older
// half, made lasting there, and only then the log cut to nothing. Nothing is renamed, removed or
// made but the older half where there is none, so that an account that may write the two files and
// nothing else in their folder keeps the record; and the log keeps what another account set of its
// rights. A run killed meanwhile leaves the lines in the log, or in both. Why not, when it cannot
// be done; the log is then as it was.
std::string BeginAnew(File& log, const std::string& path, uint64_t size) {
  const std::string older_path = OlderHalfOf(path);
  File older;
  if (OsError opened = File::OpenOrCreate(older_path, older); opened.failed()) {
    return NotBegunAnew(opened);
  }
  std::string chunk(64 * 1024, '\0');
  for (uint64_t at = 0; at < size;) {
    size_t got = 0;
    if (OsError error = log.ReadAt(at, chunk.data(), chunk.size(), got); error.failed()) {
      return NotBegunAnew(error);
    }
    if (got == 0) break;  // cut by something else meanwhile: what is there is kept
    size_t done = 0;
    if (OsError error = older.WriteAt(at, chunk.data(), got, done); error.failed()) {
      return NotBegunAnew(error);
    }
    if (done != got) {
      return Describe(
          "cannot write", older_path,
          "wrote only " + std::to_string(done) + " of " + std::to_string(got) + " bytes");
    }
    at += got;
  }
  if (OsError error = older.Truncate(size); error.failed()) return NotBegunAnew(error);
  if (OsError error = older.Sync(); error.failed()) return NotBegunAnew(error);
  if (OsError error = log.Truncate(0); error.failed()) return NotBegunAnew(error);
  return "";
}

}  // namespace

LogState AppendToLog(const std::string& path, const std::string& line, const std::string& header,
                     uint64_t most_bytes, std::string& not_begun_anew) {
  not_begun_anew.clear();
  File log = LockedLog(path);
  if (!log.is_open()) return LogState::kOff;
  uint64_t size = 0;
  if (OsError error = log.Size(size); error.failed()) FailOs(error);
  if (size >= most_bytes) {
    not_begun_anew = BeginAnew(log, path, size);
    if (not_begun_anew.empty()) size = 0;
  }
  std::string bytes = size == 0 ? header + line : line;
  if (size != 0 && !EndsWithWholeLine(log, size)) bytes = TextLineEnd() + bytes;
  WriteAll(log, path, size, bytes);
  return LogState::kAppended;
}

LogState CheckLog(const std::string& path, const std::string& folder, std::string& not_begun_anew) {
  not_begun_anew.clear();
  if (!OpenLog(path).is_open()) return LogState::kOff;
  const std::string older_path = OlderHalfOf(path);
  File older;
  OsError opened = File::Open(older_path, Access::kUpdate, older);
  if (opened.failed() && opened.kind == OsError::Kind::kNotThere) {
    // Made beside the log when it is first begun anew.
    if (OsError closed = CouldMakeIn(folder, Made::kFile); closed.failed()) {
      not_begun_anew = Describe("cannot make", older_path, GivenReason(OsErrorText(closed)));
    }
    return LogState::kAppended;
  }
  if (opened.failed()) not_begun_anew = NotBegunAnew(opened);
  return LogState::kAppended;
}

}  // namespace portpulse
