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
/// never mix. A log that has reached `most_bytes` is first begun anew in place: its lines are
/// copied over those of `path` + ".1" (made where there is none), made lasting, and the log cut to
/// nothing, so that it keeps its name, its identity and its access rights, and an account that may
/// only write the two files (not rename, remove or make one) keeps the record too. Where that
/// cannot be done the line goes at the end of the full log, and `not_begun_anew` says why (else it
/// is empty): nothing is lost. A new or empty log starts with `header`. Raises RunError
/// (kCannotWrite, kBusy) when the log is there but cannot be written; what it already holds stays
/// as it was.
LogState AppendToLog(const std::string& path, const std::string& line, const std::string& header,
                     uint64_t most_bytes, std::string& not_begun_anew);

/// Where a full log at `path` keeps its older lines once it is begun anew.
inline std::string OlderHalfOf(const std::string& path) { return path + ".1"; }

/// Whether there is a log at `path`, in `folder`, that this process may write, without writing to
/// it; and, in `not_begun_anew`, why this process could not begin it anew once full, where the
/// system can tell (`path` + ".1" there and closed to it, or not there and no file to be made in
/// `folder`), else empty. Raises RunError as AppendToLog does when it is there but cannot be opened
/// for writing.
LogState CheckLog(const std::string& path, const std::string& folder, std::string& not_begun_anew);

}  // namespace portpulse
