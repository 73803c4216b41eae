// A run that ends with its port set (killed, or crashed in the device library) never leaves the
// relay on for longer than it takes the next start to come: the next run resets the port first,
// --check says the port may be set, and --reset puts it right on its own.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_expectations.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {

// The device as it saw every run's commands, in order: a set that went out on a port already set
// (two pulses become one, and the low between them is lost), and the ports set at the end.
struct DeviceReplay {
  std::vector<std::string> sets_on_a_set_port;
  std::map<std::string, bool> set;  // by command's port text
};

DeviceReplay Replay(const std::vector<DeviceCall>& calls) {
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

void ExpectNeverASetOnASetPortAndLowAtTheEnd(const std::vector<DeviceCall>& calls) {
  const DeviceReplay replay = Replay(calls);
  EXPECT_TRUE(replay.sets_on_a_set_port.empty())
      << "a set on a set port at " << ::testing::PrintToString(replay.sets_on_a_set_port);
  for (const auto& [port, set] : replay.set) EXPECT_FALSE(set) << "port (hex) " << port;
}

// The calls of one process, from the journal.
std::vector<DeviceCall> CallsOf(const std::vector<DeviceCall>& calls, long pid) {
  std::vector<DeviceCall> own;
  for (const DeviceCall& call : calls) {
    if (call.pid == pid) own.push_back(call);
  }
  return own;
}

bool IsWriteOf(const DeviceCall& call, const std::string& command) {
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
    return "portpulse: warning: port \"" + port() + "\" was left set by process " +
           std::to_string(pid) + " (" + what +
           "), which ended without a reset that the device took (set at ";
  }
};

// A run that found the port left set: open, the reset at once, a whole pulse's low from it, its
// own whole pulse, close.
void ExpectResetFirstThenPulse(const std::vector<DeviceCall>& calls, const std::string& set,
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

// When a run is killed, what the next run does: reset the port first when the set had gone out
// and its reset had not come back, and not otherwise.
struct KillCase : NamedCase {
  Environment env;  // for the killed run
  std::vector<std::string> args;
  const char* call;  // the kill comes `after_ms` after the killed run's `nth` call of this name
  int nth;
  int after_ms;
  bool left_set;
};

class KillMomentTest : public LeftSetTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillMomentTest, NextRunResetsFirstOnlyWhenTheSetWasOut) {
  const KillCase& c = GetParam();
  WritePort();
  WriteFile(kTallyFile, "41");
  WriteFile(kRunLog, "");
  const bool test_pulse = !c.args.empty();
  long killed = 0;
  if (c.call != nullptr) {
    killed = KillAfter(c.env, c.args, c.call, c.nth, c.after_ms);
  } else {
    // It ends by itself.
    EXPECT_NE(Run(c.env, c.args).status, kOk);
    killed = LastLoadedPid();
  }
  const std::string counted = test_pulse ? "41" : " 42 \r\n";
  EXPECT_EQ(ReadFile(kTallyFile), counted);

  RunResult next;
  const std::vector<DeviceCall> own = RunAlone(next);
  EXPECT_EQ(next.status, kOk) << next.errors;
  const std::vector<DeviceCall> calls = DeviceCalls();
  const std::string warning = WarningFor(killed, test_pulse ? "a test pulse" : "a run");
  std::vector<std::vector<std::string>> records = RunRecords(ReadFile(kRunLog));
  ASSERT_FALSE(records.empty());
  if (c.left_set) {
    ExpectResetFirstThenPulse(own, SetCommand(), ResetCommand());
    EXPECT_NE(next.errors.find(warning), std::string::npos) << next.errors;
    EXPECT_NE(next.errors.find("); it was reset first"), std::string::npos) << next.errors;
    EXPECT_EQ(records.back()[1], "0");
    EXPECT_EQ(records.back()[5].rfind(warning, 0), 0u) << records.back()[5];
  } else {
    ExpectPulse(own, SetCommand(), ResetCommand());
    ExpectSilentSuccess(next);
    EXPECT_EQ(records.back()[5], "-");
  }
  EXPECT_EQ(ReadFile(kTallyFile), test_pulse ? " 42 \r\n" : " 43 \r\n");
  ExpectNeverASetOnASetPortAndLowAtTheEnd(calls);

  // Put right once: the run after that pulses as ever.
  RunResult after;
  ExpectPulse(RunAlone(after), SetCommand(), ResetCommand());
  ExpectSilentSuccess(after);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMoment, KillMomentTest,
    ::testing::Values(
        KillCase{{"InASlowOpen"}, {{"ADUHID_OPEN_DELAY_MS", "3000"}}, {}, "Load", 1, 300, false},
        KillCase{
            {"InASlowSet"}, {{"ADUHID_SET_DELAY_MS", "3000"}}, {}, "OpenAduDevice", 1, 200, true},
        KillCase{{"MidPulse"}, {}, {}, "WriteAduDevice", 1, 150, true},
        KillCase{{"InASlowReset"},
                 {{"ADUHID_RESET_DELAY_MS", "3000"}},
                 {},
                 "WriteAduDevice",
                 2,
                 200,
                 true},
        KillCase{{"InTheCloseAfterTheReset"},
                 {{"ADUHID_HANG", "close"}},
                 {},
                 "CloseAduDevice",
                 1,
                 100,
                 false},
        KillCase{{"TestPulseMidPulse"}, {}, {"--test-pulse"}, "WriteAduDevice", 1, 150, true},
        // The library faults in the set's write: the run ends by itself, and the set may have
        // reached the device.
        KillCase{{"CrashInTheSet"}, {{"ADUHID_CRASH_WRITE", "1"}}, {}, nullptr, 0, 0, true}),
    CaseName{});

// A run waiting for the turn while the holder is killed mid-pulse takes the turn and resets the
// port at once, not after a wait of its own.
TEST_F(LeftSetTest, WaiterResetsAtOnceWhenTheHolderIsKilledMidPulse) {
  WritePort();
  WriteFile(kTallyFile, "41");
  // The holder's slow open gives the waiter time to start (seconds under wine) and wait.
  const int holder = Start({{"ADUHID_OPEN_DELAY_MS", "2500"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
  const long holder_pid = LastLoadedPid();
  const int waiter = Start();
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  kill(-holder, SIGKILL);
  Wait(holder);
  RunResult waited = Wait(waiter);
  EXPECT_EQ(waited.status, kOk) << waited.errors;
  EXPECT_NE(waited.errors.find(WarningFor(holder_pid)), std::string::npos) << waited.errors;
  const std::vector<DeviceCall> calls = DeviceCalls();
  int64_t holder_set = -1;
  long waiter_pid = 0;
  for (const DeviceCall& call : calls) {
    if (call.pid == holder_pid && IsWriteOf(call, SetCommand())) holder_set = call.time_ns;
    if (call.pid != holder_pid) waiter_pid = call.pid;
  }
  const std::vector<DeviceCall> own = CallsOf(calls, waiter_pid);
  ExpectResetFirstThenPulse(own, SetCommand(), ResetCommand());
  ASSERT_FALSE(own.empty());
  // Killed 150 ms into the pulse; reset well within a second of that.
  EXPECT_LT(own[1].time_ns - holder_set, 150'000'000 + 1'000'000'000)
      << "the waiter reset the port late";
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
  ExpectNeverASetOnASetPortAndLowAtTheEnd(calls);
}

// --check after a kill says the port may be set, sends nothing, and leaves the note for the next
// run; --reset then puts it right alone, counting nothing, and the next run pulses as ever.
TEST_F(LeftSetTest, CheckSaysThePortMayBeSetAndResetPutsItRight) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const long killed = KillAfter({}, {}, "WriteAduDevice", 1, 150);
  const size_t before = DeviceCalls().size();
  RunResult check = Run({}, {"--check"});
  EXPECT_EQ(check.status, kReadyWithWarnings) << check.errors;
  EXPECT_NE(
      check.output.find("warning: port \"" + port() + "\" may be set: it was left so by process " +
                        std::to_string(killed) + " (a run)"),
      std::string::npos)
      << check.output;
  EXPECT_EQ(DeviceCalls().size(), before) << "the check sent something";
  // Asked again, it says the same: it left the note as it was.
  EXPECT_NE(Run({}, {"--check"}).output.find("may be set"), std::string::npos);

  // The tally file plays no part in a reset.
  std::filesystem::remove(ProgramFile(kTallyFile));
  RunResult reset;
  std::vector<DeviceCall> own = RunAlone(reset, {}, {"--reset"});
  EXPECT_EQ(reset.status, kOk) << reset.errors;
  EXPECT_NE(reset.output.find("port \"" + port() + "\" reset: \"" + ResetCommand() +
                              "\" sent; it had been left set by process " + std::to_string(killed)),
            std::string::npos)
      << reset.output;
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[0].name, "OpenAduDevice");
  EXPECT_TRUE(IsWriteOf(own[1], ResetCommand()));
  EXPECT_EQ(own[2].name, "CloseAduDevice");
  EXPECT_FALSE(std::filesystem::exists(ProgramFile(kTallyFile)));
  EXPECT_EQ(Run({}, {"--check"}).output.find("may be set"), std::string::npos);

  // With nothing left set it still sends the reset, which is always safe.
  EXPECT_EQ(RunAlone(reset, {}, {"--reset"}).size(), 3u);
  EXPECT_EQ(reset.status, kOk) << reset.errors;
  EXPECT_NE(reset.output.find("sent; nothing was known to be left set"), std::string::npos)
      << reset.output;

  WriteFile(kTallyFile, "42");
  RunResult run;
  ExpectPulse(RunAlone(run), SetCommand(), ResetCommand());
  ExpectSilentSuccess(run);
  ExpectNeverASetOnASetPortAndLowAtTheEnd(DeviceCalls());
}

// A reset that the device does not take puts nothing right: the run that tried it sends nothing
// more and ends as a failed reset would, --reset ends with the device's status, and the note
// stays for the next start.
TEST_F(LeftSetTest, ResetThatTheDeviceDoesNotTakeKeepsThePortForTheNextStart) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const long killed = KillAfter({}, {}, "WriteAduDevice", 1, 150);
  const Environment failing = {{"ADUHID_FAIL_WRITE", "1"}};

  RunResult run;
  std::vector<DeviceCall> own = RunAlone(run, failing);
  EXPECT_EQ(run.status, kDeviceFailed) << run.errors;
  EXPECT_NE(run.errors.find("portpulse: the device did not take \"" + ResetCommand() + "\""),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("was left set by process " + std::to_string(killed) +
                            " (a run), which ended without a reset that the device took"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("and may still be set: nothing more was sent"), std::string::npos)
      << run.errors;
  ASSERT_EQ(own.size(), 3u) << "more than open, reset, close";
  EXPECT_TRUE(IsWriteOf(own[1], ResetCommand()));
  EXPECT_EQ(own[2].name, "CloseAduDevice");
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n") << "a run counts before the device is opened";

  RunResult reset = Run(failing, {"--reset"});
  EXPECT_EQ(reset.status, kDeviceFailed) << reset.errors;
  EXPECT_NE(reset.errors.find("the port may still be set (it had been left set by process " +
                              std::to_string(killed)),
            std::string::npos)
      << reset.errors;

  // The next start that the device obeys puts it right.
  RunResult next;
  ExpectResetFirstThenPulse(RunAlone(next), SetCommand(), ResetCommand());
  EXPECT_EQ(next.status, kOk) << next.errors;
  EXPECT_NE(next.errors.find(WarningFor(killed)), std::string::npos) << next.errors;
  ExpectNeverASetOnASetPortAndLowAtTheEnd(DeviceCalls());
}

// A device library that does not return from the open or the reset of a reset alone (--reset, or
// a run's putting right a port left set) ends it at the bound, and leaves the port as it may be:
// the report says so and names --reset.
TEST_F(LeftSetTest, HungResetAloneEndsAtItsBoundAndNamesReset) {
  WritePort();
  WriteFile(kTallyFile, "41");
  KillAfter({}, {}, "WriteAduDevice", 1, 150);
  struct Case {
    const char* hang;
    std::vector<std::string> args;
    std::string report;
  };
  const std::string may_be_set =
      "the port may still be set: the next run resets it first, and 'portpulse --reset' resets it "
      "now";
  const Case cases[] = {
      {"open", {"--reset"}, "OpenAduDevice within 10 s; nothing was sent, and " + may_be_set},
      {"open", {}, "OpenAduDevice within 10 s; nothing was sent, and " + may_be_set},
      {"reset",
       {"--reset"},
       "WriteAduDevice(\"" + ResetCommand() + "\") within 10 s; " + may_be_set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hang) + (c.args.empty() ? ", a run" : ", --reset"));
    RunResult hung = Run({{"ADUHID_HANG", c.hang}}, c.args);
    EXPECT_EQ(hung.status, kDeviceHung) << hung.errors;
    EXPECT_NE(hung.errors.find("did not return from " + c.report), std::string::npos)
        << hung.errors;
  }
}

// The putting-right reset is noted in the turn as a run's own: a run killed in the low after it,
// before its own set, leaves nothing to put right, and the next run waits out the low.
TEST_F(LeftSetTest, RunKilledInTheLowAfterItsRepairLeavesNothingSet) {
  WritePort();
  WriteFile(kTallyFile, "41");
  KillAfter({}, {}, "WriteAduDevice", 1, 150);
  const size_t mark = Journal().size();
  KillAfter({}, {}, "WriteAduDevice", 1, 100);  // its first write is the putting-right reset
  std::vector<DeviceCall> repair = CallsAfter(mark);
  ASSERT_EQ(repair.size(), 2u) << "not open and the reset alone";
  ASSERT_TRUE(IsWriteOf(repair[1], ResetCommand()));
  RunResult next;
  const std::vector<DeviceCall> own = RunAlone(next);
  ExpectPulse(own, SetCommand(), ResetCommand());
  ExpectSilentSuccess(next);
  ASSERT_FALSE(own.empty());
  EXPECT_GE(own[1].time_ns - repair[1].time_ns, kPulseNs) << "the low after the repair was short";
}

// An open that gives no device, on a port left set, is reported for what it is, and for the reset
// that was to put the port right: not as a set refused.
TEST_F(LeftSetTest, NoDeviceForTheRepairSaysThePortMayStillBeSet) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const long killed = KillAfter({}, {}, "WriteAduDevice", 1, 150);
  RunResult run = Run({{"ADUHID_FAIL_OPEN", "1"}});
  EXPECT_EQ(run.status, kDeviceFailed) << run.errors;
  EXPECT_NE(run.errors.find("portpulse: found no device: OpenAduDevice gave -1"), std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("was left set by process " + std::to_string(killed) +
                            " (a run), which ended without a reset that the device took"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("and may still be set: nothing more was sent"), std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find("did not take \"" + SetCommand()), std::string::npos) << run.errors;
}

// A run whose reset the device does not take leaves the port as it may be, set: its report says so
// and names --reset, --check warns, and the next start resets the port before its own pulse.
TEST_F(LeftSetTest, RunWhoseResetIsRefusedLeavesThePortForTheNextStart) {
  WritePort();
  WriteFile(kTallyFile, "41");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--test-pulse"}}) {
    SCOPED_TRACE(args.empty() ? "a run" : "a test pulse");
    RunResult refused;
    const std::vector<DeviceCall> own = RunAlone(refused, {{"ADUHID_FAIL_RESET", "1"}}, args);
    const long pid = LastLoadedPid();
    EXPECT_EQ(refused.status, kDeviceFailed) << refused.errors;
    EXPECT_NE(refused.errors.find(ForPort("portpulse: the device did not take \"rk1\": "
                                          "WriteAduDevice gave 0 and wrote nothing; port \"1\" may "
                                          "still be set: the next run resets it first, and "
                                          "'portpulse --reset' resets it now")),
              std::string::npos)
        << refused.errors;
    ExpectPulse(own, SetCommand(), ResetCommand());

    RunResult check = Run({}, {"--check"});
    EXPECT_EQ(check.status, kReadyWithWarnings) << check.errors;
    EXPECT_NE(check.output.find("\" may be set: it was left so by process " + std::to_string(pid)),
              std::string::npos)
        << check.output;

    RunResult next;
    ExpectResetFirstThenPulse(RunAlone(next), SetCommand(), ResetCommand());
    EXPECT_EQ(next.status, kOk) << next.errors;
    EXPECT_NE(next.errors.find(WarningFor(pid, args.empty() ? "a run" : "a test pulse")),
              std::string::npos)
        << next.errors;
  }
  EXPECT_EQ(ReadFile(kTallyFile), " 44 \r\n");
  ExpectNeverASetOnASetPortAndLowAtTheEnd(DeviceCalls());
}

// A run that never calls the set leaves no note of one: the next run neither resets the port first
// nor warns, and --check says nothing of a port that may be set.
struct NoSetCase : NamedCase {
  const char* library;  // the stand-in's variant: "" as built, "none" or "no-write"
  const char* tally;    // the tally file's bytes, or nullptr for none
  int status;
};

class NoSetTest : public LeftSetTest, public ::testing::WithParamInterface<NoSetCase> {};

TEST_P(NoSetTest, LeavesNoNote) {
  const NoSetCase& c = GetParam();
  WritePort();
  WriteFile(kTallyFile, "41");
  ASSERT_EQ(Run().status, kOk);  // the turn holds a reset's stamp, as after any run
  std::filesystem::remove(ProgramFile(kTallyFile));
  if (c.tally != nullptr) WriteFile(kTallyFile, c.tally);
  if (std::string(c.library) == "none") {
    std::filesystem::remove(ProgramFile(target_.library.filename().string()));
  } else if (std::string(c.library) == "no-write") {
    UseLibrary(target_.library_no_write);
  }
  RunResult failed = Run();
  EXPECT_EQ(failed.status, c.status) << failed.errors;

  UseLibrary(target_.library);
  WriteFile(kTallyFile, "41");
  RunResult check = Run({}, {"--check"});
  EXPECT_EQ(check.status, kOk) << check.errors;
  EXPECT_EQ(check.output.find("may be set"), std::string::npos) << check.output;
  RunResult next;
  ExpectPulse(RunAlone(next), SetCommand(), ResetCommand());
  ExpectSilentSuccess(next);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, NoSetTest,
                         ::testing::Values(NoSetCase{{"NoWriteEntryPoint"}, "no-write", "41", 69},
                                           NoSetCase{{"NoLibrary"}, "none", "41", 69},
                                           NoSetCase{{"TallyMissing"}, "", nullptr, 66},
                                           NoSetCase{{"TallyNotANumber"}, "", "4x", 65},
                                           NoSetCase{
                                               {"TallyTooLarge"}, "", "9007199254740992", 65}),
                         CaseName{});

// A start that takes the turn of a port left set and then fails before its own pulse (the tally
// missing, not a number, too large) still puts the port right, alone: its status is the tally's,
// its report says that the port was reset; where the device does not take the reset, it says the
// port may be set and names --reset.
struct FailedStartCase : NamedCase {
  const char* tally;  // the tally file's bytes, or nullptr for none
  int status;
  Environment device;  // for the failing start
  bool reset_taken;
};

class FailedStartTest : public LeftSetTest,
                        public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStartTest, ResetsAPortLeftSetAlone) {
  const FailedStartCase& c = GetParam();
  WritePort();
  WriteFile(kTallyFile, "41");
  const long killed = KillAfter({}, {}, "WriteAduDevice", 1, 150);
  std::filesystem::remove(ProgramFile(kTallyFile));
  if (c.tally != nullptr) WriteFile(kTallyFile, c.tally);

  RunResult failed;
  const std::vector<DeviceCall> own = RunAlone(failed, c.device);
  EXPECT_EQ(failed.status, c.status) << failed.errors;
  EXPECT_NE(failed.errors.find("; port \"" + port() + "\" had been left set by process " +
                               std::to_string(killed) + " (a run)"),
            std::string::npos)
      << failed.errors;
  const std::string said =
      c.reset_taken ? ": it was reset, and nothing more was sent"
                    : ForPort(
                          "; port \"1\" may still be set: the next run resets it first, and "
                          "'portpulse --reset' resets it now");
  EXPECT_NE(failed.errors.find(said), std::string::npos) << failed.errors;
  ASSERT_EQ(own.size(), 3u) << "not open, reset, close";
  EXPECT_EQ(own[0].name, "OpenAduDevice");
  EXPECT_TRUE(IsWriteOf(own[1], ResetCommand()));
  EXPECT_EQ(own[2].name, "CloseAduDevice");
  if (c.tally != nullptr) {
    EXPECT_EQ(ReadFile(kTallyFile), c.tally) << "the tally changed";
  }

  WriteFile(kTallyFile, "41");
  RunResult next;
  const std::vector<DeviceCall> after = RunAlone(next);
  EXPECT_EQ(next.status, kOk) << next.errors;
  if (c.reset_taken) {
    ExpectPulse(after, SetCommand(), ResetCommand());
    ExpectSilentSuccess(next);
  } else {
    ExpectResetFirstThenPulse(after, SetCommand(), ResetCommand());
  }
  ExpectNeverASetOnASetPortAndLowAtTheEnd(DeviceCalls());
}

INSTANTIATE_TEST_SUITE_P(
    Tally, FailedStartTest,
    ::testing::Values(FailedStartCase{{"Missing"}, nullptr, 66, {}, true},
                      FailedStartCase{{"NotANumber"}, "4x", 65, {}, true},
                      FailedStartCase{{"TooLarge"}, "9007199254740992", 65, {}, true},
                      FailedStartCase{
                          {"ResetRefused"}, "4x", 65, {{"ADUHID_FAIL_WRITE", "1"}}, false}),
    CaseName{});

// Kills at random moments of runs and test pulses, each start after the last killed one, and then
// one run left alone: as the device saw it all, no set ever went out on a set port, and the port
// is low at the end.
TEST_F(LeftSetTest, KillsAtRandomMomentsNeverSetASetPort) {
  WritePort();
  WriteFile(kTallyFile, "0");
  const int kills = target_.windows() ? 6 : 30;
  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  std::uniform_int_distribution<int> after_ms(0, 700);
  std::bernoulli_distribution test_pulse(0.25);
  for (int i = 0; i < kills; ++i) {
    const int delay = after_ms(random);
    std::vector<std::string> args;
    if (test_pulse(random)) args = {"--test-pulse"};
    SCOPED_TRACE("kill " + std::to_string(i) + ", " + std::to_string(delay) + " ms after the load" +
                 (args.empty() ? "" : ", a test pulse"));
    KillAfter({}, args, "Load", 1, delay);
  }
  RunResult last = Run();
  EXPECT_EQ(last.status, kOk) << last.errors;
  ExpectNeverASetOnASetPortAndLowAtTheEnd(DeviceCalls());
}

}  // namespace
}  // namespace portpulse::testing
