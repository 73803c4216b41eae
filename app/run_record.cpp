#include "app/run_record.h"

#include <charconv>
#include <exception>

#include "app/program_folder.h"
#include "common/event_ids.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/run_log.h"
#include "os/file_system.h"
#include "os/program_folder.h"
#include "os/report.h"

namespace portpulse {
namespace {

// Past this the log's lines go to portpulse.log.1 and it is begun anew: two files of this size at
// most.
constexpr uint64_t kMostLogBytes = 1024 * 1024;

// `value` with at least `digits` digits, zeros in front.
void AddNumber(std::string& out, long long value, int digits = 1) {
  char text[24];
  char* end = std::to_chars(text, text + sizeof text, value < 0 ? -value : value).ptr;
  if (value < 0) out.push_back('-');
  for (int n = static_cast<int>(end - text); n < digits; ++n) out.push_back('0');
  out.append(text, end);
}

}  // namespace

std::string IsoTimeText(const LocalTime& t) {
  std::string text;
  AddNumber(text, t.year, 4);
  text.push_back('-');
  AddNumber(text, t.month, 2);
  text.push_back('-');
  AddNumber(text, t.day, 2);
  text.push_back('T');
  AddNumber(text, t.hour, 2);
  text.push_back(':');
  AddNumber(text, t.minute, 2);
  text.push_back(':');
  AddNumber(text, t.second, 2);
  text.push_back('.');
  AddNumber(text, t.millisecond, 3);
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  text.push_back(t.utc_offset_minutes < 0 ? '-' : '+');
  AddNumber(text, offset / 60, 2);
  text.push_back(':');
  AddNumber(text, offset % 60, 2);
  return text;
}

namespace {

std::string TallyField(const TallyChange& tally) {
  switch (tally.rewritten) {
    case Rewritten::kYes:
      return tally.before + " -> " + tally.after;
    case Rewritten::kMaybe:
      return "unknown";
    case Rewritten::kNo:
      break;
  }
  return "unchanged";
}

}  // namespace

std::string RecordJoined(const std::string& said, const std::string& more) {
  if (said.empty()) return more;
  if (more.empty()) return said;
  return said + " | " + more;
}

// Rounded down: never more than the device saw.
std::string PulseMs(const RunRecord& record) {
  if (record.set_at == 0 || record.reset_at == 0 || !record.device_found) return "-";
  const long long us = (record.reset_at - record.set_at) / 1000;
  std::string text;
  AddNumber(text, us / 1000);
  text.push_back('.');
  AddNumber(text, us % 1000 / 10, 2);
  return text;
}

std::string RunRecordHeader() {
  return std::string("time\tstatus\tport\ttally\tpulse_ms\treport") + TextLineEnd();
}

std::string RunRecordLine(const RunRecord& record, const LocalTime& started, int status,
                          std::string_view report_line) {
  std::string line = IsoTimeText(started);
  line.push_back('\t');
  AddNumber(line, status);
  line.push_back('\t');
  line += record.port ? QuotedBytes(*record.port) : "-";
  line.push_back('\t');
  line += TallyField(record.tally);
  line.push_back('\t');
  line += PulseMs(record);
  line.push_back('\t');
  // A report line holds no tab or line end: they are shown escaped.
  line += report_line.empty() ? std::string("-") : std::string(report_line);
  line += TextLineEnd();
  return line;
}

void AppendRunRecord(const RunRecord& record, int status, const std::string& report_line) {
  try {
    RequireProgramFolder();
    const std::string path = ProgramFilePath(kRunLogFileName);
    // The usual case: nobody keeps a record. (Without the log but with its older half, a run of
    // 1.3.1 or before may be between renaming the full log and making the new one.)
    if (!IsFile(path) && !IsFile(OlderHalfOf(path))) return;
    std::string not_begun_anew;
    AppendToLog(path, RunRecordLine(record, LocalTimeOf(record.started), status, report_line),
                RunRecordHeader(), kMostLogBytes, not_begun_anew);
    if (!not_begun_anew.empty()) {
      ReportWarning(
          ReportLineFor("warning: the record is full and cannot be begun anew: " + not_begun_anew +
                        "; this run's line is at the end of the full record, and its "
                        "status is its own"),
          kRecordNotWrittenEvent);
    }
  } catch (const RunError& error) {
    ReportWarning(ReportLineFor(std::string("warning: ") + error.what() +
                                "; this run is not recorded there, and its status is its own"),
                  kRecordNotWrittenEvent);
  } catch (const std::exception&) {
    ReportWarning(
        ReportLineFor("warning: out of memory for the run's record; its status is its own"),
        kRecordNotWrittenEvent);
  }
}

RecordState RunRecordState() {
  const std::string path = ProgramFilePath(kRunLogFileName);
  RecordState state;
  try {
    std::string not_begun_anew;
    if (CheckLog(path, ProgramFolder(), not_begun_anew) == LogState::kOff) {
      state.line = "run record \"" + path + "\": off (no such file)";
      return state;
    }
    state.line = "run record \"" + path + "\": on, each run adds a line";
    // Found now, where the record stops being kept a month from now.
    if (!not_begun_anew.empty()) {
      state.warning =
          "warning: once the record is full (1 MiB) this account cannot begin it anew: " +
          not_begun_anew + "; runs would add their lines to the full record";
    }
  } catch (const RunError& error) {
    // A run would still pulse and count, with a warning: so is the check still ready.
    state.warning =
        std::string("warning: ") + error.what() + "; runs would go on, each with this warning";
  }
  return state;
}

}  // namespace portpulse
