#pragma once

// What the end-to-end suites expect of a run, read from its results, its journal and its record.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/run_fixture.h"

namespace portpulse::testing {

/// Checks one complete run's calls: open, set, reset at least 300 ms later, close.
void ExpectPulse(const std::vector<DeviceCall>& calls, const std::string& set,
                 const std::string& reset, std::string handle = "");

/// A run that succeeded says nothing (wine may add its own lines, but never ours).
void ExpectSilentSuccess(const RunResult& result);

/// What a report adds when the device took neither the set nor the reset (for port 1: ForPort()).
inline const std::string kMayStillBeSet =
    "; nor did it take \"rk1\"; port \"1\" may still be set: the next run resets it first, and "
    "'portpulse --reset' resets it now";

/// The run record beside the program, which runs write to only where it exists.
inline constexpr char kRunLog[] = "portpulse.log";
inline constexpr char kRunLogHeader[] = "time\tstatus\tport\ttally\tpulse_ms\treport";

/// The log's records, each split at its tabs, without the header; each line ends as the system's
/// text files do (CR LF on Windows).
std::vector<std::vector<std::string>> RunRecords(const std::string& log);

/// One run's pulse on the device, from the journal.
struct Pulse {
  long pid = 0;
  int64_t set_ns = -1;
  int64_t reset_ns = -1;
};

/// Each run's set and (last) reset, in the order of the sets.
std::vector<Pulse> Pulses(const std::vector<DeviceCall>& calls);

/// Every pulse is a whole one of its own: set, at least 300 ms, reset, and at least 300 ms low
/// before the next run's set, which a relay or a counting input tells apart.
void ExpectDistinctPulses(const std::vector<Pulse>& pulses);

}  // namespace portpulse::testing
