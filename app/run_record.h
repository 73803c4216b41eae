#pragma once

// A record of the runs, for the administrator who wants to show that a pulse happened: one line
// per run in portpulse.log beside the program, when that file exists.

#include <optional>
#include <string>
#include <string_view>

#include "datafiles/program_files.h"
#include "os/monotonic_clock.h"
#include "os/wall_clock.h"

namespace portpulse {

/// What one run did, filled in as it goes.
struct RunRecord {
  bool counts = true;  // false: a test pulse, which leaves the tally as it is
  WallMs started = 0;
  std::optional<std::string> port;  // the port text, once read
  TallyChange tally;
  MonotonicNs set_at = 0;    // just before the set command went out; 0 if it did not
  MonotonicNs reset_at = 0;  // when the reset command went out; 0 if it did not
  bool device_found = true;  // false: the open gave no device, and no pulse reached one
  std::string warning;       // a warning the run reported, as its report line; or empty
};

/// `t` in ISO 8601, with milliseconds and the offset from UTC: 2027-01-04T03:00:00.016+01:00.
std::string IsoTimeText(const LocalTime& t);

/// The log's first line, naming the fields of RunRecordLine.
std::string RunRecordHeader();

/// The record's line, with its line end: tab-separated, the time the run started (ISO 8601, with
/// milliseconds and the offset from UTC), the exit status, the port text (quoted and escaped as in
/// reports, or -), the tally as "OLD -> NEW", "unchanged" or "unknown", the pulse from set to reset
/// in milliseconds (or -), and the run's report line (or -).
std::string RunRecordLine(const RunRecord& record, const LocalTime& started, int status,
                          std::string_view report_line);

/// `said` and `more` as one field of the record (its warnings, or its warnings and the report):
/// " | " between them where both say something.
std::string RecordJoined(const std::string& said, const std::string& more);

/// The pulse from set to reset in milliseconds, two decimals, rounded down; "-" when there was
/// none.
std::string PulseMs(const RunRecord& record);

/// Appends the record's line to portpulse.log beside the program, if there is one; makes nothing
/// when there is none. A log that cannot be written is reported as a warning, and nothing else
/// changes: the run's status stays its own. Never raises.
void AppendRunRecord(const RunRecord& record, int status, const std::string& report_line);

/// What --check says of the record: whether runs are recorded, and where (`line`, empty where the
/// record cannot be looked at); and a warning line where a run would meet a fault of it (a record
/// it cannot write, or one it could not begin anew once full), else empty.
struct RecordState {
  std::string line;
  std::string warning;
};
RecordState RunRecordState();

}  // namespace portpulse
