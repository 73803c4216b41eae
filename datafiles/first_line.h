#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/wait_limits.h"
#include "datafiles/rewritten.h"

namespace portpulse {

/// The longest first line a data file may have. Device commands are a few bytes; a first line of
/// 64 KiB is already a wrong file (a log, a binary) and not a port or a count, and refusing it
/// keeps a huge file from being read whole and its length from overflowing the library's 32-bit
/// byte count.
inline constexpr size_t kMostLineBytes = 64 * 1024;

/// Reads the first line of the data file at `path`. Raises RunError: kNoInput when the file is
/// missing, is not a regular file or has no characters; kDataError when its first line is longer
/// than kMostLineBytes or the file is UTF-16; kBusy when another program holds it; kIoError when
/// reading fails.
std::string ReadFirstLine(const std::string& path);

/// Replaces the content of the data file at `path` with the one line that `next` makes of its
/// current first line. Whatever `next` raises leaves the file as it was.
///
/// The file keeps its identity (owner, mode, links; a symbolic link stays a link) because it is
/// rewritten in place, under an exclusive lock, so that runs started together each see the value
/// the previous one wrote. A run killed at any moment leaves a first line that is either the old
/// one or the new one. Raises RunError as ReadFirstLine does, and kCannotWrite when the file cannot
/// be opened for writing or the new line cannot be made lasting; then the old line is put back,
/// and the report says so, or says that the file may hold the new line when even that failed.
/// kBusy also when another program holds the file's lock for longer than kOutsideWaitLimitMs
/// (wait_limits.h); the run then ends there. `on_rewrite` is called just before the first byte is
/// written: from there on the rewrite, or its undo, is finished before anything else happens.
/// `rewritten` says how far it got, also when it raises. `missing` is what a report of a missing
/// file adds: what the file must hold; `held_too_long` what the report of a lock held past its
/// bound adds, which ends the run there and then (what else the run leaves).
void RewriteFirstLine(const std::string& path,
                      const std::function<std::string(const std::string&)>& next,
                      const std::function<void()>& on_rewrite, Rewritten& rewritten,
                      const std::string& missing, const std::string& held_too_long = "");

/// RewriteFirstLine up to its first write, which it does not make: the file is opened to be
/// rewritten and locked as for a rewrite (with the same bound), its first line read and `next` made
/// of it; returns that. Raises RunError as RewriteFirstLine does (kCannotWrite when the file cannot
/// be opened for writing), and writes nothing, so that the file's bytes and time stamps stay as
/// they were; the lock is let go.
std::string CheckFirstLineRewrite(const std::string& path,
                                  const std::function<std::string(const std::string&)>& next,
                                  const std::string& missing);

}  // namespace portpulse
