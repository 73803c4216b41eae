// Requests to end the program, during the wait and before it: the port is never left set, and
// nothing is sent for a request that came before the set command. Each holds with a device library
// that starts a thread of its own, and (Linux) with no descriptor to spare; which signals are
// requests, and what a library's own handlers and the starter's ignored signals keep.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux_run_fixture.h"
#include "tests/run_fixture.h"
#include "tests/windows_run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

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
using LinuxSignalTest = RunTest;

TEST_F(LinuxSignalTest, RequestPendingAtStartEndsTheRunBeforeTheDevice) {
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
TEST_F(LinuxSignalTest, RequestThatComesWithTheOpenClosesTheDevice) {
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
TEST_F(LinuxSignalTest, RequestInTheLowAfterARepairEndsTheRunBeforeItsSet) {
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

TEST_F(LinuxSignalTest, ShellLoopStopsOnCtrlC) {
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

// The signals a thread blocks, bit n-1 for signal n, from its /proc status file.
uint64_t BlockedSignals(const fs::path& status_file) {
  std::ifstream status(status_file);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  ADD_FAILURE() << "no SigBlk in " << status_file;
  return 0;
}

TEST_F(LinuxRunTest, SignalsTheStarterIgnoredStayIgnored) {
  // Sent while the device opens (slowly) and during the pulse.
  for (const char* when : {"open", "pulse"}) {
    SCOPED_TRACE(when);
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    bool in_open = std::string(when) == "open";
    int pid = Start({{"ADUHID_OPEN_DELAY_MS", in_open ? "500" : "0"}}, {},
                    {"env", "--ignore-signal=HUP"});
    ASSERT_TRUE(AwaitCall([&](const DeviceCall& call) {
      return call.name == (in_open ? "Load" : "WriteAduDevice");
    }));
    if (in_open) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(-pid, SIGHUP);
    EXPECT_EQ(Wait(pid).status, kOk);
    std::vector<DeviceCall> calls = DeviceCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs) << "the pulse was cut short";
  }
}

// The signals that the run takes as requests, as the README lists them, are held in every one of
// its threads from the start, and nothing else: a starter that left others blocked (SIGCHLD,
// SIGWINCH) has them unblocked. Read off a running pulse.
TEST_F(LinuxRunTest, EveryEndSignalIsHeldAndNothingElse) {
  uint64_t expected = 0;
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                     SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    expected |= uint64_t{1} << (signal - 1);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) expected |= uint64_t{1} << (signal - 1);
  const std::vector<std::string> starters[] = {{},
                                               {HOSTILE_STARTER, "--block", std::to_string(SIGCHLD),
                                                "--block", std::to_string(SIGWINCH), "--"}};
  for (const std::vector<std::string>& starter : starters) {
    SCOPED_TRACE(starter.empty() ? "plain" : "starter blocks SIGCHLD and SIGWINCH");
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    int pid = Start({}, {}, starter);
    ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
    uint64_t blocked = BlockedSignals("/proc/" + std::to_string(pid) + "/status");
    EXPECT_EQ(Wait(pid).status, kOk);
    EXPECT_EQ(blocked, expected) << std::hex << "held " << blocked << ", listed " << expected;
  }
}

// SIGQUIT's default makes a core dump; a run asked to end by it ends by it, without one, even where
// its starter allows cores.
TEST_F(LinuxRunTest, QuitDuringThePulseLeavesNoCore) {
  WriteFile(kTallyFile, "41");
  int pid = Start({}, {}, {HOSTILE_STARTER, "--core", "unlimited", "--"});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
  kill(-pid, SIGQUIT);
  RunResult result = Wait(pid);
  EXPECT_EQ(result.signal, SIGQUIT) << result.status << " " << result.errors;
  EXPECT_FALSE(result.core_dumped);
  for (const fs::path& folder : {cwd_, dir_}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().rfind("core", 0), std::string::npos)
          << entry.path();
    }
  }
  EXPECT_EQ(DeviceCalls().size(), 4u) << "the port was left set";
}

// A request that comes while the tally is being rewritten: the rewrite finishes, and the run ends
// right after it by the request's signal, counted, before any device call.
TEST_F(LinuxRunTest, RequestDuringTheRewriteEndsTheRunBeforeTheDevice) {
  for (const char* point : {"pwrite:before", "fdatasync:before", "ftruncate:before"}) {
    SCOPED_TRACE(point);
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    RunResult result =
        Run({{"LD_PRELOAD", FAULT_SHIM},
             {"FAULT_SHIM_SIGNAL", std::string(point) + ":" + std::to_string(SIGTERM)}});
    EXPECT_EQ(result.signal, SIGTERM) << result.status << " " << result.errors;
    EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
    EXPECT_FALSE(LibraryWasLoaded()) << "the device library was touched";
  }
}

// A device library that unblocks signals in a thread of its own: a request delivered to that
// thread is still a request, and the port is reset at once.
TEST_F(LinuxRunTest, RequestToALibraryThreadThatUnblockedSignalsIsStillARequest) {
  // A real-time signal's default action ends a process too.
  for (int signal : {SIGTERM, SIGRTMIN + 3}) {
    SCOPED_TRACE(signal);
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    int pid = Start({{"ADUHID_UNBLOCK_SIGNALS", "1"}, {"ADUHID_OPEN_THREAD", "1"}});
    ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
    long unblocked = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      if (BlockedSignals(task.path() / "status") != 0) continue;
      long tid = std::stol(task.path().filename().string());
      EXPECT_NE(tid, pid) << "the program's own thread was left without its mask";
      if (tid != pid) unblocked = tid;
    }
    ASSERT_NE(unblocked, 0) << "the library's thread was not found";
    ASSERT_EQ(syscall(SYS_tgkill, pid, unblocked, signal), 0);
    RunResult result = Wait(pid);
    EXPECT_EQ(result.signal, signal) << result.status << " " << result.errors;
    std::vector<DeviceCall> calls = DeviceCalls();
    ASSERT_EQ(calls.size(), 4u) << "the port was left set";
    EXPECT_LT(calls[2].time_ns - calls[1].time_ns, kPulseNs) << "the reset waited for the timer";
  }
}

// A library that handles a signal itself (it arms a timer of its own): the signal is not a
// request, its handler runs, and the pulse keeps its length.
TEST_F(LinuxRunTest, SignalTheLibraryHandlesStaysTheLibrarys) {
  WriteFile(kTallyFile, "41");
  RunResult result = Run({{"ADUHID_ALARM_IN_OPEN", "100"}});
  EXPECT_EQ(result.status, kOk) << result.errors;
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs) << "the alarm cut the pulse short";
  EXPECT_EQ(calls[3].args.at("alarms"), "1") << "the library's handler did not run";
}

// A library with a handler of its own for a signal by which a terminal, a supervisor or a shutdown
// asks a program to end: the handler runs, and the request still resets the port at once and ends
// the run by its signal. Any other signal it handles stays the library's (above).
TEST_F(LinuxRunTest, LibrarysOwnHandlerDoesNotCancelARequest) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    int run = Start({{"ADUHID_HANDLE_SIGNAL", std::to_string(signal)}});
    ASSERT_TRUE(AwaitCall([](const DeviceCall& call) {
      return call.name == "WriteAduDevice" && call.args.at("bytes").rfind(Hex("sk"), 0) == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kill(run, signal);
    RunResult result = Wait(run);
    EXPECT_EQ(result.signal, signal) << result.status << " " << result.errors;
    EXPECT_FALSE(result.core_dumped);
    std::vector<DeviceCall> calls = DeviceCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_LT(calls[2].time_ns - calls[1].time_ns, kPulseNs) << "the request waited for the tick";
    EXPECT_EQ(calls[3].args.at("handled"), "1") << "the library's handler did not run";
    EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  }
}

// A request to end a run that waits for its turn ends it at once, with nothing changed.
TEST_F(LinuxRunTest, RequestWhileWaitingForTheTurnEndsItAtOnce) {
  WriteFile(kTallyFile, "41");
  int holder = Start({{"ADUHID_OPEN_DELAY_MS", "5000"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
  int waiting = Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto sent = std::chrono::steady_clock::now();
  kill(-waiting, SIGTERM);
  RunResult result = Wait(waiting);
  EXPECT_EQ(result.signal, SIGTERM) << result.status << " " << result.errors;
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
  EXPECT_EQ(Wait(holder).status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n") << "only the holder counted";
  EXPECT_EQ(DeviceCalls().size(), 4u) << "the ended run went to the device";
}

// The end of the session during the pulse. WM_QUERYENDSESSION is only a question (another program
// or the user may still cancel the shutdown): it is answered yes and the pulse goes on, as it does
// when WM_ENDSESSION says the shutdown was cancelled. WM_ENDSESSION that says it goes ahead is the
// end: the port is reset at once.
TEST_F(WindowsRunTest, SessionEndResetsAtOnceButItsQuestionChangesNothing) {
  WritePort();
  // The set command takes the device a while, as a slow one's may: the run's own measure of the
  // pulse begins before it.
  constexpr int kSetMs = 100;
  for (const char* message : {"query", "cancel", "end"}) {
    SCOPED_TRACE(message);
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    int sender = StartSessionMessage(message, "set", 100);
    int pid = Start(
        {{"WINEDEBUG", "-all,err+eventlog"}, {"ADUHID_SET_DELAY_MS", std::to_string(kSetMs)}});
    RunResult sent = Wait(sender);
    RunResult result = Wait(pid);
    EXPECT_EQ(sent.status, kOk) << "the window was not found: " << sent.errors;
    // Only the end leaves a trace, in the event log, where an unattended run's is looked for.
    const std::string trace_text =
        ":eventlog:ReportEventW L\"portpulse: the pulse was cut short by the end of the session: "
        "the port was reset after ";
    const size_t trace = result.errors.find(trace_text);
    std::vector<DeviceCall> calls = DeviceCalls();
    ASSERT_EQ(calls.size(), 4u) << result.status << " " << result.errors;
    EXPECT_EQ(calls[3].args.at("ports"), "none");
    int64_t pulse = calls[2].time_ns - calls[1].time_ns;
    if (std::string(message) != "end") {
      if (std::string(message) == "query") {
        EXPECT_EQ(sent.output.rfind("1\r\n", 0), 0u) << "not answered yes: " << sent.output;
      }
      EXPECT_EQ(result.status, kOk) << result.errors;
      EXPECT_GE(pulse, kPulseNs) << "the message cut the pulse";
      EXPECT_EQ(result.errors.find("ReportEventW"), std::string::npos) << result.errors;
    } else {
      EXPECT_EQ(result.status, kTerminated) << result.errors;
      // The reset follows the message, not the timer's last stretch (from 1 ms before the tick),
      // when the message came well before that stretch: a machine under load may make the sender
      // itself late.
      const std::string sent_text = "sent ";
      const size_t at = sent.output.find(sent_text);
      ASSERT_NE(at, std::string::npos) << sent.output;
      const int64_t sent_ns = std::atoll(sent.output.c_str() + at + sent_text.size());
      const int64_t spin_ns = calls[1].time_ns + kPulseNs - 1'000'000;
      if (spin_ns - sent_ns >= 50'000'000) {
        EXPECT_LT(calls[2].time_ns, spin_ns) << "the reset waited for the timer";
      }
      EXPECT_LT(pulse, kPulseNs) << "the reset waited for the tick";
      ASSERT_NE(trace, std::string::npos) << result.errors;
      // The run's own measure of the pulse, from before the set (whose write the device took
      // its time over) to after the reset: never less than the device's, and still a pulse cut
      // short.
      const long ms = std::atol(result.errors.c_str() + trace + trace_text.size());
      EXPECT_GE(ms, static_cast<long>(pulse / 1'000'000) + kSetMs) << result.errors;
      EXPECT_LT(ms, kPulseNs / 1'000'000 + kSetMs) << result.errors;
    }
    EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  }
}

}  // namespace
}  // namespace portpulse::testing
