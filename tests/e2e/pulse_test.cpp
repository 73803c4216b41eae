// The pulse itself: what a run sends for each port text, that the reset goes out no earlier than
// 300 ms after the set, and what the wait costs (processor time, priority, a stopped process).

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux_run_fixture.h"
#include "tests/run_expectations.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

struct PortCase : NamedCase {
  std::string file;
  std::string set;
  std::string reset;
};

class PortTextTest : public RunTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortTextTest, SendsSetThenResetAtLeast300msLater) {
  WriteFile(kPortFile, GetParam().file);
  WriteFile(kTallyFile, "41");
  ExpectSilentSuccess(Run());
  ExpectPulse(DeviceCalls(), GetParam().set, GetParam().reset);
  EXPECT_EQ(DeviceCalls().back().args.at("ports"), "none");
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  EXPECT_EQ(ReadFile(kPortFile), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortTextTest,
    ::testing::Values(PortCase{"OneWithLineEnd", "1\r\n", "sk1", "rk1"},
                      PortCase{"TwoWithoutLineEnd", "2", "sk2", "rk2"},
                      PortCase{"FurtherLinesIgnored", "7\r\n3\r\nx", "sk7", "rk7"},
                      PortCase{"EmptyFirstLine", "\r\n5\r\n", "sk", "rk"},
                      PortCase{"BlanksKept", " 5 \r\n", "sk 5 ", "rk 5 "},
                      PortCase{"MadeByEcho", "2\n", "sk2", "rk2"},
                      PortCase{"UnixLineEnds", "3\n4\n", "sk3", "rk3"},
                      PortCase{"MixedLineEnds", "6\n\r\n7\r\n", "sk6", "rk6"},
                      PortCase{"EightBitBytesPassUnchanged", "\xe9\r\n", "sk\xe9", "rk\xe9"},
                      PortCase{"Utf8ByteOrderMarkDropped",
                               "\xef\xbb\xbf"
                               "3\r\n",
                               "sk3", "rk3"}),
    CaseName{});

TEST_F(RunTest, LongestPortLineIsSentWhole) {
  WriteFile(kPortFile, std::string(kMostLine, '9') + "\r\n");
  WriteFile(kTallyFile, "41");
  ExpectSilentSuccess(Run());
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].args.at("count"), std::to_string(kMostLine + 2));
  EXPECT_EQ(calls[2].args.at("count"), std::to_string(kMostLine + 2));
}

// The pulse's wait sleeps: a run's processor time is a few milliseconds (a millisecond of it on
// the clock before the tick), not the 300 ms it lasts.
TEST_F(LinuxRunTest, WaitingForTheTickCostsAlmostNoProcessorTime) {
  WriteFile(kTallyFile, "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, kOk) << result.errors;
  EXPECT_LT(result.cpu_ns, 100'000'000) << "the run spun through its wait";
}

// The whole process stopped for longer than a step's bound while the step was going on (SIGSTOP,
// a debugger, a suspended machine), then continued: the step is not taken for one that hung, and
// the run completes its pulse with the status it earned.
struct StoppedStep : NamedCase {
  Environment device;
  bool tally_held;  // another program holds the tally's lock for two seconds
  // How far into the slow step the stop comes: a millisecond is in the step's first slice, before
  // the watch has looked at it.
  int into_ms = 300;
};

class LinuxStoppedProcessTest : public LinuxRunTest,
                                public ::testing::WithParamInterface<StoppedStep> {};

TEST_P(LinuxStoppedProcessTest, StopOutlastingTheBoundIsNotAHang) {
  const StoppedStep& c = GetParam();
  WriteFile(kTallyFile, "41");
  int holder = 0;
  if (c.tally_held) {
    holder = StartCommand({"flock", ProgramFile(kTallyFile).string(), "sleep", "2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  int pid = Start(c.device);
  // Well inside the two seconds of the slow step.
  if (c.tally_held) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } else {
    const char* step = c.device.at(0).first == "ADUHID_OPEN_DELAY_MS" ? "Load" : "OpenAduDevice";
    ASSERT_TRUE(AwaitCall([&](const DeviceCall& call) { return call.name == step; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.into_ms));
  }
  kill(pid, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(11));
  kill(pid, SIGCONT);
  RunResult result = Wait(pid);
  EXPECT_EQ(result.status, kOk) << result.errors;
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 4u) << result.errors;
  EXPECT_EQ(calls[2].args.at("bytes"), Hex(ResetCommand()));
  EXPECT_EQ(calls[3].name, "CloseAduDevice");
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  if (holder != 0) Wait(holder);
}

INSTANTIATE_TEST_SUITE_P(
    SlowSteps, LinuxStoppedProcessTest,
    ::testing::Values(StoppedStep{{"Open"}, {{"ADUHID_OPEN_DELAY_MS", "2000"}}, false},
                      StoppedStep{{"Set"}, {{"ADUHID_SET_DELAY_MS", "2000"}}, false},
                      StoppedStep{{"SetJustBegun"}, {{"ADUHID_SET_DELAY_MS", "2000"}}, false, 0},
                      StoppedStep{{"TallyLock"}, {}, true}),
    CaseName{});

// The priority the run was started with is never lowered for the wait; an ordinary one is raised.
TEST_F(LinuxRunTest, WaitNeverLowersThePriority) {
  struct Case {
    std::vector<std::string> starter;
    int policy;
    int priority;
  };
  const Case cases[] = {{{}, SCHED_FIFO, 1},
                        {{"chrt", "-f", "50"}, SCHED_FIFO, 50},
                        {{"chrt", "-r", "40"}, SCHED_RR, 40}};
  if (std::system("chrt -f 1 true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "this machine gives no real-time priority";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starter.empty() ? "ordinary" : c.starter[1] + " " + c.starter[2]);
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    int pid = Start({}, {}, c.starter);
    ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
    int policy = sched_getscheduler(pid);
    sched_param param{};
    sched_getparam(pid, &param);
    EXPECT_EQ(Wait(pid).status, kOk);
    EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, c.policy);
    EXPECT_EQ(param.sched_priority, c.priority);
  }
}

}  // namespace
}  // namespace portpulse::testing
