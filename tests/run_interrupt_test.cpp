// Requests to end the program, during the wait and before it: the port is never left set, and
// nothing is sent for a request that came before the set command. Each holds with a device library
// that starts a thread of its own, and (Linux) with no descriptor to spare.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {

// How a request to end the program reaches each build: signals on Linux; on Windows Ctrl-C
// (which wine makes of SIGINT) and the close message that taskkill sends without /F. That one is
// sent by a helper of ours started before the run, which waits for the moment in the journal and
// posts it to the run's own window: wine's taskkill takes longer to start than a pulse lasts.
struct EndRequest {
  std::string name;
  int status;                               // the exit status it leads to
  bool (*send)(int pid, long windows_pid);  // false when it could not be sent
  const char* window_message = nullptr;     // sent by the helper instead: "close"
};

template <int kSignal>
bool Signal(int pid, long) {
  return kill(-pid, kSignal) == 0;
}

// The program's own process among those that wine started for the run (its launcher, start.exe
// and the program share the group of `pid`), or 0. Its first argument is its own path.
int ProgramProcessInGroup(int pid) {
  const std::string name = "\\" + Target::Get().program.filename().string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string number = entry.path().filename().string();
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state;
    int parent, group;
    if (!(fields >> state >> parent >> group) || group != pid) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    if (first.ends_with(name)) return std::stoi(number);
  }
  return 0;
}

// Ctrl-C as wine makes it of SIGINT, sent to the program alone: wine's own launcher processes,
// which a terminal's Ctrl-C would reach too, can fail as they take it on a loaded machine, and the
// status the test sees is theirs.
bool CtrlC(int pid, long) {
  int program = ProgramProcessInGroup(pid);
  return program != 0 && kill(program, SIGINT) == 0;
}

std::vector<EndRequest> EndRequests() {
  if (Target::Get().windows()) {
    return {{"Ctrl-C", kCtrlC, CtrlC}, {"taskkill's close", kTerminated, nullptr, "close"}};
  }
  // Every signal whose default would end the program, not only the usual three.
  return {{"SIGTERM", StatusForSignal(SIGTERM), Signal<SIGTERM>},
          {"SIGINT", StatusForSignal(SIGINT), Signal<SIGINT>},
          {"SIGHUP", StatusForSignal(SIGHUP), Signal<SIGHUP>},
          {"SIGQUIT", StatusForSignal(SIGQUIT), Signal<SIGQUIT>},
          {"SIGUSR1", StatusForSignal(SIGUSR1), Signal<SIGUSR1>},
          {"SIGUSR2", StatusForSignal(SIGUSR2), Signal<SIGUSR2>},
          {"SIGALRM", StatusForSignal(SIGALRM), Signal<SIGALRM>},
          {"SIGXCPU", StatusForSignal(SIGXCPU), Signal<SIGXCPU>}};
}

// The ways the program may be started and its device library may behave.
struct Condition {
  std::string name;
  Environment device;
  std::vector<std::string> starter;
};

std::vector<Condition> Conditions() {
  std::vector<Condition> conditions = {
      {"plain", {}, {}},
      {"library thread", {{"ADUHID_OPEN_THREAD", "1"}}, {}},
  };
  const Target& target = Target::Get();
  if (!target.windows() && target.settings.count("sanitized") != 0 &&
      target.settings.at("sanitized") == "0") {
    // Room for the port's lock file, held throughout, and for the data files, the library and the
    // journal, one at a time, and nothing more.
    conditions.push_back({"five descriptors", {}, {HOSTILE_STARTER, "--nofile", "5", "--"}});
  }
  if (target.windows()) {
    // Ctrl-C still reaches the pulse: what the library changed is taken back after its call.
    conditions.push_back({"library ignores Ctrl-C", {{"ADUHID_IGNORE_CTRL_C", "1"}}, {}});
  } else {
    // Its thread takes signals, as does the program's own while the mask is down.
    conditions.push_back({"library unblocks signals",
                          {{"ADUHID_UNBLOCK_SIGNALS", "1"}, {"ADUHID_OPEN_THREAD", "1"}},
                          {}});
  }
  return conditions;
}

// Each test's journal is its own, so any set command is the run's.
bool IsSet(const DeviceCall& call) {
  return call.name == "WriteAduDevice" && call.args.at("bytes").rfind(Hex("sk"), 0) == 0;
}

// On Linux the run ends by the request's own signal, so that its starter sees the stop it asked
// for; on Windows with the request's status.
void ExpectEndedBy(const EndRequest& request, const RunResult& result) {
  EXPECT_EQ(result.status, request.status) << result.errors;
  if (!Target::Get().windows()) {
    EXPECT_EQ(result.signal, request.status - 128) << result.errors;
  }
}

// Requests on the run's window go out from a helper started before the run (see EndRequest).
class EndRequestTest : public RunTest {
 protected:
  // Starts the helper for `request`, to send it 100 ms after the journal's `after` ("set" or
  // "load"); 0 when the request is not sent that way.
  int SendToWindowAfter(const EndRequest& request, const char* after) {
    if (request.window_message == nullptr) return 0;
    return StartSessionMessage(request.window_message, after, 100);
  }
  void ExpectSent(int sender) {
    if (sender == 0) return;
    RunResult sent = Wait(sender);
    EXPECT_EQ(sent.status, kOk) << "the run's window was not found: " << sent.errors;
  }
};

TEST_F(EndRequestTest, EndRequestAfterSetResetsAtOnce) {
  WritePort();
  for (const Condition& condition : Conditions()) {
    for (const EndRequest& request : EndRequests()) {
      SCOPED_TRACE(condition.name + ", " + request.name);
      WriteFile(kTallyFile, "41");
      std::filesystem::remove(journal_);
      // 100 ms into the pulse.
      int sender = SendToWindowAfter(request, "set");
      int pid = Start(condition.device, {}, condition.starter);
      if (request.send != nullptr) {
        ASSERT_TRUE(AwaitCall(IsSet));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(request.send(pid, DeviceCalls().at(0).pid));
      }
      RunResult result = Wait(pid);
      ExpectSent(sender);
      ExpectEndedBy(request, result);

      std::vector<DeviceCall> calls = DeviceCalls();
      ASSERT_EQ(calls.size(), 4u) << result.status << " " << result.errors;
      EXPECT_EQ(calls[2].args.at("bytes"), Hex(ResetCommand()));
      EXPECT_EQ(calls[3].name, "CloseAduDevice");
      EXPECT_EQ(calls[3].args.at("ports"), "none");
      int64_t pulse = calls[2].time_ns - calls[1].time_ns;
      EXPECT_GE(pulse, 100'000'000);
      // The request wakes the wait: the reset follows it, not the timer's last stretch.
      EXPECT_LT(pulse, kPulseNs - 100'000'000) << "the reset waited for the timer";
      EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
    }
  }
}

TEST_F(EndRequestTest, EndRequestBeforeSetSendsNothing) {
  WritePort();
  for (const Condition& condition : Conditions()) {
    for (const EndRequest& request : EndRequests()) {
      SCOPED_TRACE(condition.name + ", " + request.name);
      WriteFile(kTallyFile, "41");
      std::filesystem::remove(journal_);
      // The device takes its time to open, and the request comes meanwhile; it does not wait for
      // the open (wine's taskkill takes a while to start).
      Environment device = condition.device;
      device.emplace_back("ADUHID_OPEN_DELAY_MS", target_.windows() ? "1500" : "8000");
      int sender = SendToWindowAfter(request, "load");
      int pid = Start(device, {}, condition.starter);
      ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto sent = std::chrono::steady_clock::now();
      if (request.send != nullptr) {
        ASSERT_TRUE(request.send(pid, Journal().at(0).pid));
      }
      RunResult result = Wait(pid);
      ExpectSent(sender);
      if (!target_.windows()) {
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2))
            << "the request waited for the open";
      }
      ExpectEndedBy(request, result);
      std::vector<DeviceCall> calls = DeviceCalls();
      EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const DeviceCall& call) {
        return call.name == "WriteAduDevice";
      })) << "a command went out";
      EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");  // counted before the device step
    }
  }
}

// What only signals and the POSIX shells can show; not registered for the Windows builds.
using SignalTest = RunTest;

TEST_F(SignalTest, RequestPendingAtStartEndsTheRunBeforeTheDevice) {
  // The starter blocked SIGTERM and one came before it started the program. Many times over: the
  // program's own set-up must never race the request into a later phase.
  WritePort();
  WriteFile(kTallyFile, "41");
  for (int i = 0; i < 400; ++i) {
    RunResult result =
        Wait(Start({}, {}, {HOSTILE_STARTER, "--pending", std::to_string(SIGTERM), "--"}));
    ASSERT_EQ(result.signal, SIGTERM)
        << "run " << i << ": " << result.status << " " << result.errors;
    ASSERT_EQ(ReadFile(kTallyFile), "41") << "run " << i << " counted";
  }
  EXPECT_FALSE(LibraryWasLoaded());
}

// A run's and --reset's alike: the request that comes with the open closes the device before the
// run ends, and nothing is sent.
TEST_F(SignalTest, RequestThatComesWithTheOpenClosesTheDevice) {
  // Raised in the calling thread while the library opens, so pending there alone when it returns.
  WritePort();
  WriteFile(kTallyFile, "41");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--reset"}}) {
    SCOPED_TRACE(args.empty() ? "a run" : "--reset");
    std::filesystem::remove(journal_);
    RunResult result = Run({{"ADUHID_RAISE_IN_OPEN", std::to_string(SIGTERM)}}, args);
    EXPECT_EQ(result.signal, SIGTERM) << result.status << " " << result.errors;
    std::vector<DeviceCall> calls = DeviceCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "OpenAduDevice");
    EXPECT_EQ(calls[1].name, "CloseAduDevice");
  }
}

// A request in the low after a putting-right reset ends the run there: the port stays low, and the
// run's own set never goes out.
TEST_F(SignalTest, RequestInTheLowAfterARepairEndsTheRunBeforeItsSet) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const int killed = Start({{"ADUHID_HANG", "set"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
  kill(-killed, SIGKILL);
  Wait(killed);
  std::filesystem::remove(journal_);
  const int run = Start();
  ASSERT_TRUE(AwaitCall([this](const DeviceCall& call) {
    return call.name == "WriteAduDevice" && call.args.at("bytes") == Hex(ResetCommand());
  }));
  kill(-run, SIGTERM);
  RunResult result = Wait(run);
  EXPECT_EQ(result.signal, SIGTERM) << result.status << " " << result.errors;
  for (const DeviceCall& call : DeviceCalls()) {
    EXPECT_FALSE(call.name == "WriteAduDevice" && call.args.at("bytes") == Hex(SetCommand()))
        << "the set went out after the request";
  }
}

TEST_F(RunTest, RequestDuringAHungCallEndsWithTheCallsReport) {
  // The set went out and the reset call never returns: the request cannot be acted on, and the
  // bound ends the run with what that leaves.
  WritePort();
  WriteFile(kTallyFile, "41");
  int pid = Start({{"ADUHID_HANG", "reset"}});
  ASSERT_TRUE(AwaitCall([this](const DeviceCall& call) {
    return call.name == "WriteAduDevice" && call.args.at("bytes") == Hex(ResetCommand());
  }));
  ASSERT_TRUE(EndRequests().at(0).send(pid, DeviceCalls().at(0).pid));
  RunResult result = Wait(pid);
  EXPECT_EQ(result.status, kDeviceHung) << result.errors;
  EXPECT_NE(result.errors.find("the port may still be set"), std::string::npos) << result.errors;
}

TEST_F(RunTest, RequestDecidesTheEndOverADeviceFailure) {
  // The device did not take the set command, and a request came during the pulse: the failure is
  // still reported, and the run ends as the request asks.
  WritePort();
  WriteFile(kTallyFile, "41");
  const EndRequest request = EndRequests().at(0);
  int pid = Start({{"ADUHID_FAIL_WRITE", "1"}});
  ASSERT_TRUE(AwaitCall(IsSet));
  ASSERT_TRUE(request.send(pid, DeviceCalls().at(0).pid));
  RunResult result = Wait(pid);
  ExpectEndedBy(request, result);
  EXPECT_NE(result.errors.find("portpulse: the device did not take \"" + SetCommand() + "\""),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(DeviceCalls().back().name, "CloseAduDevice");
}

TEST_F(SignalTest, ShellLoopStopsOnCtrlC) {
  // bash goes on with its loop when a child that got Ctrl-C exits with a status of its own, and
  // stops only when the child ends by the signal.
  WritePort();
  WriteFile(kTallyFile, "41");
  int pid = StartCommand({"bash", "-c", "for i in 1 2 3 4 5 6; do \"$0\"; done",
                          ProgramFile(target_.program.filename().string()).string()});
  ASSERT_TRUE(AwaitCall([this](const DeviceCall&) {
    std::vector<DeviceCall> calls = DeviceCalls();
    return std::count_if(calls.begin(), calls.end(), IsSet) == 2;
  }));
  kill(-pid, SIGINT);
  RunResult result = Wait(pid);
  EXPECT_EQ(result.signal, SIGINT) << result.status;
  std::vector<DeviceCall> calls = DeviceCalls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), IsSet), 2) << "the loop went on";
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

}  // namespace
}  // namespace portpulse::testing
