// A run that ends with its port set (killed, or crashed in the device library) never leaves the
// relay on for longer than it takes the next start to come: the next run resets the port first,
// and a run that sent no set leaves nothing for the next one.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/event_ids.h"
#include "tests/left_set_fixture.h"
#include "tests/linux_run_fixture.h"
#include "tests/run_expectations.h"
#include "tests/run_fixture.h"
#include "tests/windows_run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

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
  EXPECT_NE(run.errors.find(LeftBy(killed)), std::string::npos) << run.errors;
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

// A start that finds its port left set and then waits in vain for the tally's lock ends at the
// bound with nothing sent: its report says that the port may still be set, and the next start,
// once the lock is let go, resets it first.
TEST_F(LinuxRunTest, TallyLockedPastItsBoundAfterAKillSaysThePortMayBeSet) {
  WriteFile(kTallyFile, "41");
  const int killed = Start({{"ADUHID_HANG", "set"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
  kill(-killed, SIGKILL);
  Wait(killed);
  const std::string tally = ProgramFile(kTallyFile).string();
  const int holder = StartCommand({"flock", tally, "sleep", "60"});
  const std::string probe = "flock -n '" + tally + "' true";
  for (int i = 0; i < 500 && std::system(probe.c_str()) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::remove(journal_);
  RunResult result = Run();
  kill(-holder, SIGKILL);
  Wait(holder);
  EXPECT_EQ(result.status, kBusy) << result.errors;
  EXPECT_NE(result.errors.find("the tally is locked by another program"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("\" had been left set by process "), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("may still be set: the next run resets it first, and 'portpulse "
                               "--reset' resets it now"),
            std::string::npos)
      << result.errors;
  EXPECT_TRUE(DeviceCalls().empty());
  RunResult next = Run();
  EXPECT_EQ(next.status, kOk) << next.errors;
  const std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 5u) << "not the reset first";
  EXPECT_EQ(calls[1].args.at("bytes"), Hex(ResetCommand()));
}

// taskkill /F during the pulse ends the process at once (TerminateProcess, sent here by the helper,
// since wine's own taskkill takes longer to start than a pulse lasts): the next run resets the port
// first, says so, and leaves a warning entry, not an error, in the event log.
TEST_F(WindowsRunTest, TerminatedMidPulseIsPutRightByTheNextRunWithAWarningEntry) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int sender = StartSessionMessage("terminate", "set", 150);
  int run = Start();
  RunResult sent = Wait(sender);
  Wait(run);
  ASSERT_EQ(sent.status, kOk) << "the run was not ended: " << sent.errors;
  const long killed = DeviceCalls().at(0).pid;
  ASSERT_EQ(DeviceCalls().size(), 2u) << "not ended between its set and its reset";
  fs::remove(journal_);
  RunResult next = Run({{"WINEDEBUG", "-all,warn+eventlog,err+eventlog,fixme+advapi"}});
  EXPECT_EQ(next.status, kOk) << next.errors;
  EXPECT_EQ(EventIds(next.errors), std::vector<unsigned long>{kPortLeftSetEvent}) << next.errors;
  const std::string warning = "portpulse: warning: port \\\"" + port() +
                              "\\\" was left set by process " + std::to_string(killed) +
                              " (a run), which ended without a reset that the device took";
  EXPECT_NE(next.errors.find("warn:eventlog:ReportEventW L\"" + warning), std::string::npos)
      << next.errors;
  EXPECT_EQ(next.errors.find("err:eventlog"), std::string::npos) << next.errors;
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].args.at("bytes"), Hex(ResetCommand()));
  EXPECT_EQ(calls[2].args.at("bytes"), Hex(SetCommand()));
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs);
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

}  // namespace
}  // namespace portpulse::testing
