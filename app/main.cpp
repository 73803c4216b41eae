#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/end_requests.h"
#include "app/form1.h"
#include "app/installation_check.h"
#include "app/port_reset.h"
#include "app/prepare_process.h"
#include "app/run_record.h"
#include "common/overrun.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "common/wait_limits.h"
#include "os/deadline.h"
#include "os/process_end.h"
#include "os/report.h"
#include "os/wall_clock.h"

namespace {

// The end of a run that something escaped: plain, as where the C++ runtime is linked in.
[[noreturn]] void PlainTerminate() { std::abort(); }

// How a run or a check ended: its status, and its report line when it failed.
struct Outcome {
  int status = 0;
  std::string report_line;
};

// The one place where an error that ended a run, or a check, becomes the report line and the exit
// status.
template <typename Body>
Outcome Judged(Body&& body) {
  using namespace portpulse;
  try {
    return {body(), ""};
  } catch (const RunError& error) {
    return {static_cast<int>(error.failure()), ReportLineFor(error.what())};
  } catch (const std::bad_alloc&) {
    return {static_cast<int>(Failure::kSoftware), ReportLineFor("out of memory")};
  } catch (const std::exception& error) {
    return {static_cast<int>(Failure::kSoftware),
            ReportLineFor(std::string("internal error: ") + error.what())};
  }
}

// Reported, and in Windows' event log under the status the run ends with, so that each kind of
// failure is an event of its own.
int Reported(const Outcome& outcome, int ends_with) {
  if (!outcome.report_line.empty()) portpulse::Report(outcome.report_line, ends_with);
  return outcome.status;
}
int Reported(const Outcome& outcome) { return Reported(outcome, outcome.status); }

// What a test pulse's reports add, so that nobody looks for a count it never made.
constexpr char kNotCounted[] = " (a test pulse: the tally was not touched)";
static_assert(std::string_view(kNotCounted).find(portpulse::kTallyNotTouched) !=
              std::string_view::npos);

// The record's report field: the run's report line, and a warning it gave before it.
std::string RecordedReport(const portpulse::RunRecord& record, const Outcome& outcome) {
  return portpulse::RecordJoined(record.warning, outcome.report_line);
}

// The run under way, for a watch that ends it when a device call never returns.
portpulse::RunRecord* run_record = nullptr;

// How the run ends: reported, and recorded where a record is kept. Called while the port's turn is
// still held, so that the lines of one port's runs are in the order of their pulses.
int Concluded(const portpulse::RunRecord& record, Outcome outcome) {
  using namespace portpulse;
  // A request noted during the run decides its end, over the status it came to.
  const int noted = NotedEndRequest();
  if (!record.counts) {
    if (!outcome.report_line.empty()) {
      outcome.report_line += kNotCounted;
    } else if (outcome.status == 0 && noted == 0) {
      // Asked for by a person at the relay: say that it went out, and how long it was.
      WriteOutput("test pulse on port " + QuotedBytes(*record.port) + ": set, then reset " +
                  PulseMs(record) + " ms later; " + kTallyNotTouched + "\n");
    }
  }
  const int ends_with = noted != 0 ? noted : outcome.status;
  Reported(outcome, ends_with);
  AppendRunRecord(record, ends_with, RecordedReport(record, outcome));
  return outcome.status;
}

// On the helper thread: the main thread is stuck in the device library, or waits on another
// program, and may never come back. The run ends here with the step's report and status.
[[noreturn]] void EndOnOverrun(const portpulse::Overrun& overrun) {
  using namespace portpulse;
  // A counted run's line was made ahead, so that its report costs no allocation.
  std::string test_pulse_line;
  if (!run_record->counts) test_pulse_line = overrun.report_line() + kNotCounted;
  const std::string& line = run_record->counts ? overrun.report_line() : test_pulse_line;
  Report(line, overrun.status());
  AppendRunRecord(*run_record, overrun.status(), RecordedReport(*run_record, {0, line}));
  EndProcessNow(overrun.status());
}

// The check's or the reset's step ran past its bound: as a run's would end, with nothing to
// record.
[[noreturn]] void EndCheckOnOverrun(const portpulse::Overrun& overrun) {
  portpulse::Report(overrun.report_line(), overrun.status());
  portpulse::EndProcessNow(overrun.status());
}

int Pulse(bool counts) {
  using namespace portpulse;
  RunRecord record;
  record.counts = counts;
  Outcome outcome = Judged([&] {
    PrepareProcess();
    return 0;
  });
  record.started = WallNow();
  if (outcome.status != 0) return Concluded(record, outcome);
  run_record = &record;
  WatchStepsWith(NsFromMs(kOutsideWaitLimitMs), EndOnOverrun);
  // The form, and with it the port's turn, outlives the run's conclusion.
  std::optional<Form1> form;
  outcome = Judged([&] {
    form.emplace(record);
    return forms::Run(*form);
  });
  return Concluded(record, outcome);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace portpulse;
  std::set_terminate(PlainTerminate);
  const Asked asked = ParseCommandLine(argc, argv);
  switch (asked) {
    case Asked::kHelp:
      WriteOutput(HelpText());
      return 0;
    case Asked::kVersion:
      WriteOutput(VersionText());
      return 0;
    case Asked::kUnknown:
      WriteError(RefusalText(argc, argv));
      return static_cast<int>(Failure::kUsage);
    case Asked::kCheck:
    case Asked::kReset:
      // EndTheRun never returns: no arm below runs after it.
      EndTheRun(Reported(Judged([asked] {
        PrepareProcess();
        WatchStepsWith(NsFromMs(kOutsideWaitLimitMs), EndCheckOnOverrun);
        return asked == Asked::kCheck ? CheckInstallation() : ResetPort();
      })));
    case Asked::kTestPulse:
    case Asked::kRun:
      break;
  }
  EndTheRun(Pulse(/*counts=*/asked == Asked::kRun));
}
