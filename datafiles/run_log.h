#pragma once

#include <cstdint>
#include <string>

namespace portpulse {

/// What an append to a log found.
enum class LogState {
  kOff,       // there is no log at the path: nothing was written and nothing made
  kAppended,  // the line is at the end of the log
};

/// Appends `line` (whole lines, each with its line end) to the log at `path`, if there is one:
/// whoever wants a record of the runs makes the file, and removing it turns the record off. Writers
/// take turns by an exclusive lock on the log (waited for about two seconds at most), so that lines
/// never mix. A log that has reached `most_bytes` is first renamed to `path` + ".1", replacing an
/// older one, and a new log is begun at `path` with the same access rights (POSIX); a new or empty
/// log starts with `header`. Raises RunError (kCannotWrite, kBusy) when the log is there but
/// cannot be written; what it already holds stays as it was.
LogState AppendToLog(const std::string& path, const std::string& line, const std::string& header,
                     uint64_t most_bytes);

/// Whether there is a log at `path` that this process may write, without writing to it. Raises
/// RunError as AppendToLog does when it is there but cannot be opened for writing.
LogState CheckLog(const std::string& path);

}  // namespace portpulse
