#pragma once

// The in-place rewrite of a data file's content, and its undo: the crash-safety protocol, written
// once over the primitives of an open file, so that it can be run in process against a file that
// fails, writes short or loses power at any step (the tests), as over file_access::File (a run).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/rewritten.h"
#include "os/os_error.h"

namespace portpulse::rewrite {

// The bytes that the new line will cover, and the old length, to put them back if the rewrite
// cannot be finished.
struct OldBytes {
  std::string bytes;
  uint64_t size = 0;
};

// The report of a failure to keep the old bytes, made out of line: once, and off the run's path.
[[noreturn, gnu::cold, gnu::noinline]] inline void FailToKeep(const std::string& path,
                                                              const std::string& reason) {
  throw RunError(Failure::kIoError, Describe("cannot read", path, reason));
}

template <typename DataFile>
OldBytes KeepOldBytes(const DataFile& file, const std::string& path, size_t new_size) {
  OldBytes old;
  if (OsError error = file.Size(old.size); error.failed())
    FailToKeep(path, GivenReason(OsErrorText(error)));
  old.bytes.assign(static_cast<size_t>(std::min<uint64_t>(new_size, old.size)), '\0');
  size_t got = 0;
  if (OsError error = file.ReadAt(0, old.bytes.data(), old.bytes.size(), got); error.failed()) {
    FailToKeep(path, GivenReason(OsErrorText(error)));
  }
  // Shorter than its size said a moment ago: another program is cutting it, under no lock of ours.
  if (got != old.bytes.size()) FailToKeep(path, "it was cut short while read");
  return old;
}

// Writes `line` over the start of the file, makes it lasting, and cuts what is left of the old
// content. Returns why that failed (and in `changed` how many bytes were written), or nothing.
//
// In place rather than emptying first: the new line ends in CR LF, and readers stop at the first
// CR or LF, so until the cut any old bytes left past it are never read. The sync comes before the
// cut so that a crash cannot leave a short file whose new line never reached the disk.
template <typename DataFile>
std::string ReplaceInPlace(DataFile& file, const std::string& line, size_t& changed) {
  changed = 0;
  // A short write is not tried again: with signals held, only a full disk, a quota or the size
  // limit cuts a write to a plain file short, and the next one would fail too.
  if (OsError error = file.WriteAt(0, line.data(), line.size(), changed); error.failed()) {
    return GivenReason(OsErrorText(error));
  }
  if (changed != line.size()) {
    return "wrote only " + std::to_string(changed) + " of " + std::to_string(line.size()) +
           " bytes";
  }
  if (OsError error = file.Sync(); error.failed()) return GivenReason(OsErrorText(error));
  if (OsError error = file.Truncate(line.size()); error.failed())
    return GivenReason(OsErrorText(error));
  return "";
}

// Puts back what the unfinished rewrite changed: the old bytes over the first `changed` bytes,
// the old length if the file grew, all of it made lasting. False when that failed too.
//
// A file that grew keeps the rest of the new line past the old bytes until it is cut back, and a
// new length can reach the disk before the bytes written ahead of it: cut first, a power cut could
// leave the start of the new line alone; put back first, the old bytes run on into the new line's
// (an old "9" reads "942" before " 42" is cut off). So a CR goes right after the old bytes, where
// the cut takes it away again, and the old bytes are lasting before the cut: every state between
// reads as the old first line.
template <typename DataFile>
bool Undo(DataFile& file, const OldBytes& old, uint64_t changed) {
  uint64_t size = 0;
  if (file.Size(size).failed()) return false;
  const bool grew = size > old.size;
  std::string put_back = old.bytes.substr(0, std::min<uint64_t>(changed, old.bytes.size()));
  // (Only past the whole of the old bytes: a file that another program made longer meanwhile has
  // nothing of the new line past them to fence off, and a CR within them would cut the old line.)
  if (grew && put_back.size() == old.size) put_back += '\r';
  size_t done = 0;
  if (!put_back.empty() && (file.WriteAt(0, put_back.data(), put_back.size(), done).failed() ||
                            done != put_back.size())) {
    return false;
  }
  // Cut back even when the sync failed, so that readers find the old bytes alone; the undo has
  // failed all the same, since what reached the disk is not known.
  const bool lasting = !file.Sync().failed();
  if (!grew) return lasting;
  return !file.Truncate(old.size).failed() && lasting && !file.Sync().failed();
}

/// Replaces the content of the open, locked data file `file` (at `path`, for reports) with `line`,
/// which ends in CR LF; `on_rewrite` is called just before the first byte is written. The new line
/// is made lasting before the old content past it is cut. A rewrite that cannot be finished puts
/// the old bytes back and raises RunError (kCannotWrite) saying that the tally is unchanged, or,
/// when even that failed, that the file may hold the new value. `rewritten` says how far it got.
template <typename DataFile>
void RewriteInPlace(DataFile& file, const std::string& path, const std::string& line,
                    const std::function<void()>& on_rewrite, Rewritten& rewritten) {
  const OldBytes old = KeepOldBytes(file, path, line.size());
  on_rewrite();
  rewritten = Rewritten::kMaybe;
  size_t changed = 0;
  std::string reason = ReplaceInPlace(file, line, changed);
  if (reason.empty()) {
    rewritten = Rewritten::kYes;
    return;
  }
  // Never the new value behind a failure report: a caller that retries would count twice.
  if (Undo(file, old, changed)) {
    rewritten = Rewritten::kNo;
    throw RunError(Failure::kCannotWrite,
                   Describe("cannot write", path, reason + "; " + kTallyUnchanged));
  }
  throw RunError(
      Failure::kCannotWrite,
      Describe("cannot write", path,
               reason + "; putting the old tally back failed too, so it may hold the new value"));
}

}  // namespace portpulse::rewrite
