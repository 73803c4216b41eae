#pragma once

// Kills and ports left set: a run killed at a chosen call, the calls one run made, and what a
// run that found its port left set does.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_fixture.h"

namespace portpulse::testing {

// The device as it saw every run's commands, in order: a set that went out on a port already set
// (two pulses become one, and the low between them is lost), and the ports set at the end.
struct DeviceReplay {
  std::vector<std::string> sets_on_a_set_port;
  std::map<std::string, bool> set;  // by command's port text
};

inline DeviceReplay Replay(const std::vector<DeviceCall>& calls) {
  DeviceReplay replay;
  for (const DeviceCall& call : calls) {
    // What the device did not take changed nothing on it.
    if (call.name != "WriteAduDevice" || call.args.at("result") != "1") continue;
    const std::string& bytes = call.args.at("bytes");
    const std::string port = bytes.substr(4);  // past "sk" or "rk", in hex
    const bool is_set = bytes.rfind(Hex("sk"), 0) == 0;
    if (is_set && replay.set[port]) {
      replay.sets_on_a_set_port.push_back(std::to_string(call.time_ns) + " by " +
                                          std::to_string(call.pid));
    }
    replay.set[port] = is_set;
  }
  return replay;
}

inline void ExpectNeverASetOnASetPortAndLowAtTheEnd(const std::vector<DeviceCall>& calls) {
  const DeviceReplay replay = Replay(calls);
  EXPECT_TRUE(replay.sets_on_a_set_port.empty())
      << "a set on a set port at " << ::testing::PrintToString(replay.sets_on_a_set_port);
  for (const auto& [port, set] : replay.set) EXPECT_FALSE(set) << "port (hex) " << port;
}

// The calls of one process, from the journal.
inline std::vector<DeviceCall> CallsOf(const std::vector<DeviceCall>& calls, long pid) {
  std::vector<DeviceCall> own;
  for (const DeviceCall& call : calls) {
    if (call.pid == pid) own.push_back(call);
  }
  return own;
}

inline bool IsWriteOf(const DeviceCall& call, const std::string& command) {
  return call.name == "WriteAduDevice" && call.args.at("bytes") == Hex(command);
}

class LeftSetTest : public RunTest {
 protected:
  // The device calls journalled after the first `mark` lines of the journal: one run's, when it
  // ran alone. (Not by process id: wine gives a new process the id of one just ended.)
  std::vector<DeviceCall> CallsAfter(size_t mark) const {
    std::vector<DeviceCall> calls;
    std::vector<DeviceCall> journal = Journal();
    for (size_t at = mark; at < journal.size(); ++at) {
      if (journal[at].name != "Load") calls.push_back(journal[at]);
    }
    return calls;
  }
  // Runs once, and gives the device calls it made.
  std::vector<DeviceCall> RunAlone(RunResult& result, const Environment& env = {},
                                   const std::vector<std::string>& args = {}) {
    const size_t mark = Journal().size();
    result = Run(env, args);
    return CallsAfter(mark);
  }

  // The process id that the run started last gave itself, as its journal lines show it (under
  // wine a Windows id).
  long LastLoadedPid() const {
    long pid = 0;
    for (const DeviceCall& call : Journal()) {
      if (call.name == "Load") pid = call.pid;
    }
    return pid;
  }

  // Starts a run and kills it (SIGKILL: what taskkill /F, the OOM killer or a supervisor's hard
  // timeout do) `after_ms` after its `nth` call named `call`; returns its process id as the
  // journal shows it.
  long KillAfter(const Environment& env, const std::vector<std::string>& args, const char* call,
                 int nth, int after_ms) {
    const size_t before = Journal().size();
    const int run = Start(env, args);
    long pid = 0;
    for (int i = 0; i < 30'000 && pid == 0; ++i) {
      std::vector<DeviceCall> journal = Journal();
      int found = 0;
      for (size_t at = before; at < journal.size(); ++at) {
        if (journal[at].name == call && ++found == nth) pid = journal[at].pid;
      }
      if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(pid, 0) << "the run never made its " << call;
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    kill(-run, SIGKILL);
    Wait(run);
    return pid;
  }

  // The warning a run gives when it found the port left set by `pid`.
  std::string WarningFor(long pid, const char* what = "a run") const {
    return "portpulse: warning: port \"" + port() + "\" " + LeftBy(pid, what) + " (set at ";
  }
  // What a warning or a report says of the run `pid` that left the port set.
  static std::string LeftBy(long pid, const char* what = "a run") {
    return "was left set by process " + std::to_string(pid) + " (" + what +
           "), which ended without a reset that the device took";
  }
};

// A run that found the port left set: open, the reset at once, a whole pulse's low from it, its
// own whole pulse, close.
inline void ExpectResetFirstThenPulse(const std::vector<DeviceCall>& calls, const std::string& set,
                                      const std::string& reset) {
  ASSERT_EQ(calls.size(), 5u) << "not open, reset, set, reset, close";
  EXPECT_EQ(calls[0].name, "OpenAduDevice");
  EXPECT_TRUE(IsWriteOf(calls[1], reset));
  EXPECT_TRUE(IsWriteOf(calls[2], set));
  EXPECT_TRUE(IsWriteOf(calls[3], reset));
  EXPECT_EQ(calls[4].name, "CloseAduDevice");
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs) << "the low after the reset was short";
  EXPECT_GE(calls[3].time_ns - calls[2].time_ns, kPulseNs);
}

}  // namespace portpulse::testing
