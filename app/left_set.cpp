/*
 * Builds the wording for a port left set. LeftSetBy makes the phrase naming who left it so and
 * when, which three of the others embed; the two warnings of a run pass through ReportLineFor, the
 * rest return plain text.
 */
#include "app/left_set.h"

#include <string_view>

#include "app/run_record.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "os/wall_clock.h"

namespace portpulse {

std::string LeftSetBy(const LeftSet& set) {
  std::string who = set.test_pulse ? "a test pulse" : "a run";
  // A pid of 0 counts as unknown and leaves the bare "a run" or "a test pulse".
  if (set.pid != 0) who = "process " + std::to_string(set.pid) + " (" + who + ")";
  std::string words = who + ", which ended without a reset that the device took";
  // Zero likewise means no known time, so no date is shown.
  if (set.set_at != 0) words += " (set at " + IsoTimeText(LocalTimeOf(set.set_at)) + ")";
  return words;
}

std::string LeftSetWarning(const std::string& port, const LeftSet& set) {
  return ReportLineFor("warning: port " + QuotedBytes(port) + " was left set by " + LeftSetBy(set) +
                       "; it was reset first");
}

std::string ResetNotNotedWarning(const std::string& port, const std::string& where,
                                 const OsError& error) {
  // The closing advice is joined on after ReportLineFor returns, so that call never sees it.
  return ReportLineFor(Describe("warning: port " + QuotedBytes(port) +
                                    " was reset, but its turn cannot note that in",
                                where, GivenReason(OsErrorText(error))) +
                       "; the next run resets it again first");
}

std::string HadBeenLeftSet(const std::string& port, const LeftSet& set) {
  return "port " + QuotedBytes(port) + " had been left set by " + LeftSetBy(set);
}

std::string MayStillBeSet(const std::string& port) {
  // kPortMayStillBeSet, with the port named in place of "the port".
  constexpr std::string_view kWords = kPortMayStillBeSet;
  // The cut below depends on this prefix: at index 8 it drops "the port" but keeps the blank after
  // it, giving 'port "2" ...'. Other wording stops the build.
  static_assert(kWords.starts_with("the port "));
  return "port " + QuotedBytes(port) + std::string(kWords.substr(8));
}

std::string MaybeSetLine(const std::string& port, const LeftSet& set) {
  return "warning: port " + QuotedBytes(port) + " may be set: it was left so by " + LeftSetBy(set) +
         "; the next run resets it first, and 'portpulse --reset' resets it now";
}

}  // namespace portpulse
