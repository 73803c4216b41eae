#include "tests/run_expectations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace portpulse::testing {

// Checks one complete run's calls: open, set, reset at least 300 ms later, close.
void ExpectPulse(const std::vector<DeviceCall>& calls, const std::string& set,
                 const std::string& reset, std::string handle) {
  if (handle.empty()) handle = Target::Get().handle;  // pointer-sized in the x64 build
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "OpenAduDevice");
  EXPECT_EQ(calls[0].args.at("unused"), "1");
  const std::string* commands[] = {&set, &reset};
  for (int i = 0; i < 2; ++i) {
    const DeviceCall& write = calls[1 + i];
    EXPECT_EQ(write.name, "WriteAduDevice");
    EXPECT_EQ(write.args.at("handle"), handle);
    EXPECT_EQ(write.args.at("bytes"), Hex(*commands[i]));
    EXPECT_EQ(write.args.at("count"), std::to_string(commands[i]->size()));
    EXPECT_EQ(write.args.at("written"), "0");
    EXPECT_EQ(write.args.at("timeout"), "500");
  }
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs);
  EXPECT_EQ(calls[3].name, "CloseAduDevice");
  EXPECT_EQ(calls[3].args.at("handle"), handle);
}

// A run that succeeded says nothing (wine may add its own lines, but never ours).
void ExpectSilentSuccess(const RunResult& result) {
  EXPECT_EQ(result.status, kOk) << result.errors;
  EXPECT_EQ(result.errors.find("portpulse:"), std::string::npos) << result.errors;
  if (!Target::Get().windows()) {
    EXPECT_EQ(result.errors, "");
  }
}

// The log's records, each split at its tabs, without the header; each line ends as the system's
// text files do (CR LF on Windows).
std::vector<std::vector<std::string>> RunRecords(const std::string& log) {
  const std::string end = Target::Get().windows() ? "\r\n" : "\n";
  std::vector<std::vector<std::string>> records;
  size_t at = 0;
  while (at < log.size()) {
    size_t line_end = log.find(end, at);
    EXPECT_NE(line_end, std::string::npos) << "a record without its line end: " << log.substr(at);
    if (line_end == std::string::npos) break;
    std::string line = log.substr(at, line_end - at);
    at = line_end + end.size();
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    if (line == kRunLogHeader) continue;
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    EXPECT_EQ(fields.size(), 6u) << line;
    fields.resize(6);
    records.push_back(fields);
  }
  return records;
}

// Each run's set and reset, in the order of the sets.
std::vector<Pulse> Pulses(const std::vector<DeviceCall>& calls) {
  std::map<long, Pulse> by_run;
  for (const DeviceCall& call : calls) {
    if (call.name != "WriteAduDevice") continue;
    Pulse& pulse = by_run[call.pid];
    pulse.pid = call.pid;
    const std::string& bytes = call.args.at("bytes");
    if (bytes.rfind(Hex("sk"), 0) == 0) pulse.set_ns = call.time_ns;
    if (bytes.rfind(Hex("rk"), 0) == 0) pulse.reset_ns = call.time_ns;
  }
  std::vector<Pulse> pulses;
  for (const auto& [pid, pulse] : by_run) pulses.push_back(pulse);
  std::sort(pulses.begin(), pulses.end(),
            [](const Pulse& a, const Pulse& b) { return a.set_ns < b.set_ns; });
  return pulses;
}

// Every pulse is a whole one of its own: set, at least 300 ms, reset, and at least 300 ms low
// before the next run's set, which a relay or a counting input tells apart.
void ExpectDistinctPulses(const std::vector<Pulse>& pulses) {
  for (size_t i = 0; i < pulses.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(pulses[i].pid));
    ASSERT_GE(pulses[i].set_ns, 0);
    EXPECT_GE(pulses[i].reset_ns - pulses[i].set_ns, kPulseNs);
    if (i > 0) {
      EXPECT_GE(pulses[i].set_ns - pulses[i - 1].reset_ns, kPulseNs);
    }
  }
}

}  // namespace portpulse::testing
