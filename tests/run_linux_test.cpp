// What only the Linux build can show: access rights, file identity, crash safety at every step of
// the tally update and under random kills, failing writes and limits, the user's locale, odd files,
// the library search, hostile starters.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/run_expectations.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

// One well-formed tally line, and its whole value.
std::optional<long> TallyValue(const std::string& bytes) {
  static const std::regex kLine(" ([0-9]+) \r\n");
  std::smatch match;
  if (!std::regex_match(bytes, match, kLine)) return std::nullopt;
  return std::stol(match[1]);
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

class LinuxRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    WritePort();
  }
};

TEST_F(LinuxRunTest, TallyKeepsItsIdentity) {
  // The tally is a symbolic link to a file with its own mode and a second hard link.
  fs::path real = root_ / "kept" / "tally.txt";
  fs::create_directories(real.parent_path());
  { std::ofstream(real, std::ios::binary) << "41\r\n"; }
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_hard_link(real, root_ / "kept" / "other-name.txt");
  fs::create_symlink(real, ProgramFile(kTallyFile));
  struct stat before;
  ASSERT_EQ(stat(real.c_str(), &before), 0);

  RunResult result = Run();
  EXPECT_EQ(result.status, kOk) << result.errors;

  EXPECT_TRUE(fs::is_symlink(ProgramFile(kTallyFile)));
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  struct stat after;
  ASSERT_EQ(stat(real.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_nlink, 2u);
}

// Root is not stopped by file modes, so such runs are made as an unprivileged user who owns the
// whole test tree.
class UnprivilegedRunTest : public LinuxRunTest {
 protected:
  std::vector<std::string> AsUser() {
    if (geteuid() != 0) return {};
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      EXPECT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(lchown(root_.c_str(), 65534, 65534), 0);
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
};

TEST_F(UnprivilegedRunTest, ReadOnlyTallyIsAnErrorAndStaysAsItWas) {
  WriteFile(kTallyFile, "41\r\n");
  fs::permissions(ProgramFile(kTallyFile),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::vector<std::string> user = AsUser();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--check"}}) {
    SCOPED_TRACE(args.empty() ? "run" : "check");
    RunResult result = Wait(Start({}, args, user));
    EXPECT_EQ(result.status, kCannotWrite) << result.errors;
    EXPECT_NE(result.errors.find("portpulse: cannot write \""), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("Permission denied; the tally is unchanged"), std::string::npos)
        << result.errors;
    EXPECT_EQ(ReadFile(kTallyFile), "41\r\n");
    EXPECT_FALSE(LibraryWasLoaded());
  }
}

// The narrowest rights that keep a record: an account that may write the tally and the record's two
// files and nothing else in the program's folder (no file made, renamed or removed there) begins a
// full record anew all the same, and the record keeps its owner and mode. Without the older half,
// which it may not make, the check and each run say so, and no line is lost.
TEST_F(UnprivilegedRunTest, FullRecordIsBegunAnewWithWriteRightsOnItsTwoFilesAlone) {
  WriteFile(kTallyFile, "41");
  const std::string full(1024 * 1024, 'x');
  WriteFile(kRunLog, full);
  WriteFile(std::string(kRunLog) + ".1", "older\n");
  const std::vector<std::string> user = AsUser();
  for (const char* name : {kRunLog, kTallyFile}) {
    fs::permissions(ProgramFile(name), fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::permissions(ProgramFile(std::string(kRunLog) + ".1"),
                  fs::perms::owner_read | fs::perms::owner_write);
  // The folder: read and enter, nothing more.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  struct stat before;
  ASSERT_EQ(stat(ProgramFile(kRunLog).c_str(), &before), 0);
  RunResult check = Wait(Start({}, {"--check"}, user));
  EXPECT_EQ(check.status, kOk) << check.output;
  EXPECT_EQ(check.output.find("warning:"), std::string::npos) << check.output;
  RunResult run = Wait(Start({}, {}, user));
  EXPECT_EQ(run.status, kOk) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(ReadFile(std::string(kRunLog) + ".1"), full);
  EXPECT_NE(ReadFile(kRunLog).find("41 -> 42"), std::string::npos);
  EXPECT_LT(ReadFile(kRunLog).size(), 4096u);
  struct stat after;
  ASSERT_EQ(stat(ProgramFile(kRunLog).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);

  // Without the older half, which the account may not make there.
  fs::permissions(dir_, fs::perms::owner_all);
  fs::remove(ProgramFile(std::string(kRunLog) + ".1"));
  WriteFile(kRunLog, full);
  EXPECT_EQ(lchown(ProgramFile(kRunLog).c_str(), 65534, 65534), 0);
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  check = Wait(Start({}, {"--check"}, user));
  EXPECT_EQ(check.status, kReadyWithWarnings) << check.output;
  EXPECT_NE(check.output.find("this account cannot begin it anew: cannot make \""),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("Permission denied"), std::string::npos) << check.output;
  run = Wait(Start({}, {}, user));
  EXPECT_EQ(run.status, kOk) << run.errors;
  EXPECT_NE(run.errors.find("warning: the record is full and cannot be begun anew"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(ReadFile(kRunLog).substr(0, full.size()), full);
  EXPECT_NE(ReadFile(kRunLog).find("42 -> 43", full.size()), std::string::npos);
  fs::permissions(dir_, fs::perms::owner_all);
}

TEST_F(UnprivilegedRunTest, ReadOnlyTallyReportsABrokenValueFirst) {
  WriteFile(kTallyFile, "4x");
  fs::permissions(ProgramFile(kTallyFile), fs::perms::owner_read);
  RunResult result = Wait(Start({}, {}, AsUser()));
  EXPECT_EQ(result.status, kDataError) << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), "4x");
}

TEST_F(UnprivilegedRunTest, UnreadablePortFileIsAnError) {
  WriteFile(kTallyFile, "41");
  fs::permissions(ProgramFile(kPortFile), fs::perms::none);
  RunResult result = Wait(Start({}, {}, AsUser()));
  EXPECT_EQ(result.status, kNoInput) << result.errors;
  EXPECT_NE(result.errors.find("Permission denied"), std::string::npos) << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), "41");
}

// Kills the run just before or just after each step of the tally's rewrite. Every point must be
// reached (the run dies there), and the file then holds the old first line or the new one, as the
// table says: never a mix, never nothing.
struct KillPoint {
  const char* point;
  bool holds_new;
};

void PrintTo(const KillPoint& c, std::ostream* os) { *os << c.point; }

class KillPointTest : public LinuxRunTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KillPointTest, LeavesTheOldOrTheNewTally) {
  for (std::string before : {" 41 \r\n", "41\r\nsecond line that is longer\r\n", "9\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(before));
    WriteFile(kTallyFile, before);
    RunResult result = Run({{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_SHIM_KILL", GetParam().point}});
    EXPECT_EQ(result.status, StatusForSignal(SIGKILL)) << "never reached: " << result.errors;
    std::string old_line = before.substr(0, before.find('\r'));
    std::string new_line = " " + std::to_string(std::stol(before) + 1) + " ";
    std::string after = ReadFile(kTallyFile);
    EXPECT_EQ(after.substr(0, after.find('\r')), GetParam().holds_new ? new_line : old_line)
        << ::testing::PrintToString(after);
    EXPECT_FALSE(LibraryWasLoaded());
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, KillPointTest,
    ::testing::Values(KillPoint{"flock:before", false}, KillPoint{"flock:after", false},
                      KillPoint{"pwrite:before", false}, KillPoint{"pwrite:after", true},
                      KillPoint{"fdatasync:before", true}, KillPoint{"fdatasync:after", true},
                      KillPoint{"ftruncate:before", true}, KillPoint{"ftruncate:after", true}),
    [](const auto& info) {
      std::string name = info.param.point;
      for (char& c : name) {
        if (c == ':') c = '_';
      }
      return name;
    });

// A write that comes back short or fails, a flush or a cut that fails: the old tally is put back
// and the report says so, or, when even that fails, says that the file may hold the new value.
// Never the new value behind a report that the file stays as it was.
struct RewriteFault : NamedCase {
  const char* fault;
  std::string reason;  // in the report
  bool unchanged;      // the report says the tally is unchanged, and it is
};

class RewriteFaultTest : public LinuxRunTest, public ::testing::WithParamInterface<RewriteFault> {};

TEST_P(RewriteFaultTest, LeavesTheOldTallyOrSaysItMayNot) {
  const RewriteFault& c = GetParam();
  for (std::string before : {" 99 \r\n", "7\r\n", "41\r\nsecond line that is longer\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(before));
    WriteFile(kTallyFile, before);
    RunResult result = Run({{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_SHIM_FAIL", c.fault}});
    EXPECT_EQ(result.status, kCannotWrite) << result.errors;
    EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
    if (c.unchanged) {
      EXPECT_NE(result.errors.find("; the tally is unchanged"), std::string::npos) << result.errors;
      EXPECT_EQ(ReadFile(kTallyFile), before);
    } else {
      EXPECT_NE(result.errors.find("it may hold the new value"), std::string::npos)
          << result.errors;
    }
    EXPECT_FALSE(LibraryWasLoaded());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RewriteFaultTest,
    ::testing::Values(RewriteFault{"ShortWrite", "pwrite:short", "wrote only", true},
                      RewriteFault{"WriteFails", "pwrite:eio", "Input/output error", true},
                      RewriteFault{"FlushFails", "fdatasync:eio", "Input/output error", true},
                      RewriteFault{"CutFails", "ftruncate:eio", "Input/output error", true},
                      RewriteFault{"FlushAndUndoFail", "fdatasync:eio:all", "Input/output error",
                                   false},
                      RewriteFault{"WritesStayShort", "pwrite:short:all", "wrote only", false}),
    CaseName{});

TEST_F(LinuxRunTest, FileSizeLimitTooSmallLeavesTheTallyAlone) {
  // " 100000000 \r\n" is 13 bytes; with a limit of 12 a write would stop at " 100000000 \r", a
  // line that another program would read whole. The port's turn, 8 bytes, fits.
  WriteFile(kTallyFile, " 99999999 \r\n");
  RunResult result = Wait(Start({}, {}, {HOSTILE_STARTER, "--fsize", "12", "--"}));
  EXPECT_EQ(result.status, kCannotWrite) << result.errors;
  EXPECT_NE(result.errors.find("file-size limit; the tally is unchanged"), std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 99999999 \r\n");
  EXPECT_FALSE(LibraryWasLoaded());
}

TEST_F(LinuxRunTest, RandomKillsNeverCorruptTheTally) {
  WriteFile(kTallyFile, " 1000 \r\n");
  // How long a run takes to update the tally on this machine (and build), so that the kills land
  // before, during and after the update.
  auto start = std::chrono::steady_clock::now();
  int first = Start();
  while (ReadFile(kTallyFile) == " 1000 \r\n") {
    int status = 0;
    if (waitpid(first, &status, WNOHANG) == first) {
      FAIL() << "the first run ended (status " << status
             << ") without updating the tally: " << ::testing::PrintToString(ReadFile(kTallyFile));
    }
    std::this_thread::yield();
  }
  auto update_us = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
  kill(first, SIGKILL);
  Wait(first);

  long value = 1001;
  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delay_us(0, 2 * update_us);
  int killed = 0;
  for (int i = 0; i < 300; ++i) {
    int pid = Start();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(pid, SIGKILL);
    if (Wait(pid).status == StatusForSignal(SIGKILL)) ++killed;
    std::string after = ReadFile(kTallyFile);
    std::optional<long> now = TallyValue(after);
    ASSERT_TRUE(now.has_value()) << "run " << i << ": " << ::testing::PrintToString(after);
    ASSERT_TRUE(*now == value || *now == value + 1) << "run " << i << ": " << *now;
    value = *now;
  }
  EXPECT_GT(killed, 0);
  EXPECT_GT(value, 1001);  // some updates completed before their kill
  EXPECT_LT(value, 1301);  // and some did not
}

TEST_F(LinuxRunTest, UsersLocaleGivesTheDecimalSeparator) {
  fs::path locales = root_ / "locales";
  fs::create_directories(locales);
  std::string make =
      "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "localedef could not make de_DE.UTF-8";
  Environment german = {
      {"LOCPATH", locales.string()}, {"LC_ALL", ""}, {"LC_NUMERIC", "de_DE.UTF-8"}};

  WriteFile(kTallyFile, "2,5\r\n");
  EXPECT_EQ(Run(german).status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 3,5 \r\n");
  EXPECT_EQ(Run(german).status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 4,5 \r\n");

  WriteFile(kTallyFile, "2.5\r\n");
  EXPECT_EQ(Run(german).status, kDataError);
  EXPECT_EQ(ReadFile(kTallyFile), "2.5\r\n");

  // LC_ALL wins over LC_NUMERIC, as everywhere in the C library.
  Environment c_over_german = {
      {"LOCPATH", locales.string()}, {"LC_ALL", "C"}, {"LC_NUMERIC", "de_DE.UTF-8"}};
  EXPECT_EQ(Run(c_over_german).status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 3.5 \r\n");
  Environment german_over_c = {
      {"LOCPATH", locales.string()}, {"LC_ALL", "de_DE.UTF-8"}, {"LC_NUMERIC", "C"}};
  WriteFile(kTallyFile, "2,5\r\n");
  EXPECT_EQ(Run(german_over_c).status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 3,5 \r\n");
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

class StoppedProcessTest : public LinuxRunTest,
                           public ::testing::WithParamInterface<StoppedStep> {};

TEST_P(StoppedProcessTest, StopOutlastingTheBoundIsNotAHang) {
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
    SlowSteps, StoppedProcessTest,
    ::testing::Values(StoppedStep{{"Open"}, {{"ADUHID_OPEN_DELAY_MS", "2000"}}, false},
                      StoppedStep{{"Set"}, {{"ADUHID_SET_DELAY_MS", "2000"}}, false},
                      StoppedStep{{"SetJustBegun"}, {{"ADUHID_SET_DELAY_MS", "2000"}}, false, 0},
                      StoppedStep{{"TallyLock"}, {}, true}),
    CaseName{});

// What the run needs of its own (threads, memory) is had before the tally is rewritten: at every
// limit the run either fails with nothing changed, or counts and then fails only for its device
// library's sake (which could not be loaded in what was left), or makes its whole pulse.
// Not registered for a sanitizer's build, whose runtime needs room of its own.
TEST_F(UnprivilegedRunTest, TightLimitsNeverFailARunThatCounted) {
  struct Limit {
    std::string option;
    std::string value;
  };
  std::vector<Limit> limits;
  // The run's own process is the first of its user's (others running meanwhile only make a limit
  // tighter).
  for (int threads = 1; threads <= 4; ++threads)
    limits.push_back({"--nproc", std::to_string(threads)});
  for (int kib = 2048; kib <= 8192; kib += 256) {
    limits.push_back({"--as", std::to_string(kib * 1024)});
  }
  WriteFile(kTallyFile, "41");
  std::vector<std::string> user = AsUser();
  int pulsed = 0;
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.option + " " + limit.value);
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    std::vector<std::string> starter = user;
    starter.insert(starter.end(), {HOSTILE_STARTER, limit.option, limit.value, "--"});
    RunResult result = Wait(Start({}, {}, starter));
    const std::string tally = ReadFile(kTallyFile);
    if (result.status == kOk) {
      ++pulsed;
      EXPECT_EQ(tally, " 42 \r\n");
      EXPECT_EQ(DeviceCalls().size(), 4u);
    } else if (tally == " 42 \r\n") {
      EXPECT_EQ(result.status, kUnavailable)
          << "counted, then failed on its own: " << result.errors;
      EXPECT_FALSE(LibraryWasLoaded());
    } else {
      EXPECT_EQ(tally, "41") << result.errors;
      EXPECT_FALSE(LibraryWasLoaded()) << result.errors;
    }
  }
  EXPECT_GT(pulsed, 0) << "no limit was wide enough for a pulse";
}

// Few descriptors: with five a run pulses (the turn's lock file is held throughout, the rest are
// opened one at a time); with fewer it pulses or fails with a report, and changes nothing then.
TEST_F(LinuxRunTest, FewDescriptorsPulseOrChangeNothing) {
  for (int most : {5, 4, 3}) {
    SCOPED_TRACE(std::to_string(most) + " descriptors");
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    RunResult result =
        Wait(Start({}, {}, {HOSTILE_STARTER, "--nofile", std::to_string(most), "--"}));
    if (most == 5 || result.status == kOk) {
      EXPECT_EQ(result.status, kOk) << result.errors;
      EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
      EXPECT_EQ(DeviceCalls().size(), 4u);
    } else {
      EXPECT_NE(result.errors.find("portpulse: "), std::string::npos) << result.status;
      EXPECT_EQ(ReadFile(kTallyFile), "41");
      EXPECT_FALSE(LibraryWasLoaded());
    }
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

TEST_F(LinuxRunTest, StartedFromMemoryItHasNoFolderAndTouchesNothing) {
  WriteFile(kTallyFile, "41");
  RunResult result = Wait(Start({}, {}, {HOSTILE_STARTER, "--memfd", "--"}));
  EXPECT_EQ(result.status, kSoftware) << result.errors;
  EXPECT_NE(result.errors.find("portpulse: cannot find the program's folder \"/memfd:"),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("nothing was read or written"), std::string::npos) << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), "41");
  EXPECT_FALSE(LibraryWasLoaded());
}

// A child that the device library forks, and that outlives the run, does not keep its turn.
TEST_F(LinuxRunTest, ChildOfTheLibraryDoesNotKeepTheTurn) {
  WriteFile(kTallyFile, "41");
  int first = Start({{"ADUHID_FORK_IN_OPEN", "5000"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "CloseAduDevice"; }));
  auto started = std::chrono::steady_clock::now();
  RunResult second = Run();
  EXPECT_EQ(second.status, kOk) << second.errors;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3))
      << "the second run waited for the first one's child";
  EXPECT_EQ(Wait(first).status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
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

// The turn's lock file, made by one account and closed to the others by its maker: a run of
// another account is told which and why, at once, with nothing changed.
TEST_F(UnprivilegedRunTest, TurnClosedByAnotherAccountIsAClearError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second account";
  WriteFile(kTallyFile, "41");
  ASSERT_EQ(Run().status, kOk);  // the turn's file, made by root's run
  const fs::path turn = TurnFile();
  ASSERT_EQ(chown(turn.c_str(), 0, 0), 0);
  fs::permissions(turn, fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(kTallyFile, "41");
  fs::remove(journal_);
  RunResult result = Wait(Start({}, {}, AsUser()));
  fs::permissions(turn, fs::perms(0666));
  EXPECT_EQ(result.status, kBusy) << result.errors;
  EXPECT_NE(result.errors.find("portpulse: cannot take the turn of port \"" + port() + "\" at \"" +
                               turn.string() +
                               "\": Permission denied; the tally is unchanged and "
                               "nothing was sent"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), "41");
  EXPECT_FALSE(LibraryWasLoaded());
}

// What lies at the lock file's path is never trusted further than a wait: a link, a FIFO, a folder
// or a second name of another file is refused, at once, naming the path, and nothing is changed,
// not even what a link points to.
TEST_F(LinuxRunTest, TurnFileThatIsNoLockFileIsRefused) {
  WriteFile(kTallyFile, "41");
  ASSERT_EQ(Run().status, kOk);
  const fs::path turn = TurnFile();
  const fs::path victim = root_ / "victim";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link", [&] { fs::create_symlink(victim, turn); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(turn.c_str(), 0666), 0); }},
      {"folder", [&] { fs::create_directory(turn); }},
      {"second name", [&] { fs::create_hard_link(victim, turn); }},
      {"wrong size", [&] { std::ofstream(turn, std::ios::binary) << "12345"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(victim, std::ios::binary) << "keep me"; }
    fs::remove_all(turn);
    c.plant();
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    RunResult result = Run();
    EXPECT_EQ(result.status, kBusy) << result.errors;
    EXPECT_NE(
        result.errors.find("at \"" + turn.string() + "\": it is not a lock file of portpulse"),
        std::string::npos)
        << result.errors;
    EXPECT_EQ(ReadFile(kTallyFile), "41");
    EXPECT_FALSE(LibraryWasLoaded());
    std::ifstream kept(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    fs::remove_all(turn);
    fs::remove(victim);
  }
  fs::remove(journal_);
  EXPECT_EQ(Run().status, kOk) << "the port's turn was not made anew";
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

// Without the machine's lock folder, without the right to make a file there, or without room in
// it for the turn's word, a run cannot take turns with the others: it says so and changes nothing,
// rather than keep a turn nobody sees or one that forgets a port left set.
TEST_F(UnprivilegedRunTest, LockFolderMissingClosedOrFullIsAClearError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a mount namespace of the test's own";
  struct Case {
    const char* name;
    std::string prepare;  // run in a mount namespace of the run's own, before it
    bool as_user;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", "mount -t tmpfs none /run", false,
       "the machine's lock folder \"/run/lock\" is missing"},
      {"closed", "mount -t tmpfs none /run && mkdir -m 755 /run/lock", true,
       "cannot make a file in the machine's lock folder \"/run/lock\": Permission denied"},
      // Room for files, and none for the bytes of one.
      {"full", "mount -t tmpfs -o size=4k none /run/lock && head -c 4096 /dev/zero >/run/lock/fill",
       false, "its word cannot be written: No space left on device"},
  };
  for (const Case& c : cases) {
    // --check meets what a run meets, with the same report and status.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--check"}}) {
      SCOPED_TRACE(std::string(c.name) + (args.empty() ? ", a run" : ", --check"));
      WriteFile(kTallyFile, "41");
      fs::remove(journal_);
      std::vector<std::string> wrapper = {"unshare",
                                          "--mount",
                                          "--propagation",
                                          "private",
                                          "sh",
                                          "-c",
                                          c.prepare + " && exec \"$@\"",
                                          "sh"};
      if (c.as_user) {
        for (const std::string& part : AsUser()) wrapper.push_back(part);
      }
      RunResult result = Wait(Start({}, args, wrapper));
      EXPECT_EQ(result.status, kBusy) << result.errors;
      EXPECT_NE(result.errors.find(c.reason + "; the tally is unchanged and nothing was sent"),
                std::string::npos)
          << result.errors;
      EXPECT_EQ(result.output.find("ready"), std::string::npos) << result.output;
      EXPECT_EQ(ReadFile(kTallyFile), "41");
      EXPECT_FALSE(LibraryWasLoaded());
    }
  }
}

// Under a file-size limit that the tally's line fits and the turn's word does not, the turn could
// keep no note of a set out: --check, a run and a test pulse each end before the count, with the
// turn's file as it was (none, a stamp, or a killed run's note, which the next run still finds).
TEST_F(LinuxRunTest, FileSizeLimitTheTurnsWordDoesNotFitEndsBeforeTheCount) {
  const std::vector<std::string> limited = {HOSTILE_STARTER, "--fsize", "7", "--"};
  for (const std::string before : {"nothing", "a stamp", "a note"}) {
    SCOPED_TRACE(before);
    WriteFile(kTallyFile, "41");
    const fs::path turn = TurnFile();
    fs::remove(turn);
    if (before == "a stamp") {
      ASSERT_EQ(Run().status, kOk);
    }
    if (before == "a note") {
      fs::remove(journal_);
      const int killed = Start({{"ADUHID_HANG", "set"}});
      ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
      kill(-killed, SIGKILL);
      Wait(killed);
    }
    WriteFile(kTallyFile, "41");
    const std::string word = fs::exists(turn) ? ReadFile(turn.string()) : "";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check"}, {}, {"--test-pulse"}}) {
      SCOPED_TRACE(args.empty() ? "a run" : args[0]);
      fs::remove(journal_);
      RunResult result = Wait(Start({}, args, limited));
      EXPECT_EQ(result.status, kBusy) << result.errors;
      EXPECT_NE(result.errors.find("its word cannot be written: File too large; the tally is "
                                   "unchanged and nothing was sent"),
                std::string::npos)
          << result.errors;
      EXPECT_EQ(result.output.find("ready"), std::string::npos) << result.output;
      EXPECT_EQ(ReadFile(kTallyFile), "41");
      EXPECT_FALSE(LibraryWasLoaded());
      // A file made by the run holds no part of a word: a later run still takes it.
      EXPECT_EQ(fs::exists(turn) ? ReadFile(turn.string()) : "", word);
    }
    fs::remove(journal_);
    RunResult next = Run();
    EXPECT_EQ(next.status, kOk) << next.errors;
    const std::vector<DeviceCall> calls = DeviceCalls();
    ASSERT_EQ(calls.size(), before == "a note" ? 5u : 4u) << "the note was lost";
    EXPECT_EQ(calls[1].args.at("bytes"), Hex(before == "a note" ? ResetCommand() : SetCommand()));
  }
}

// A wall clock stepped between two runs (a time service, a person), or one outside what the turn's
// word can hold, never shortens the low between their pulses, nor makes a run warn of a port that
// nobody left set.
TEST_F(LinuxRunTest, WallClockSteppedOrOutOfRangeKeepsTheLowAndWarnsOfNothing) {
  struct Case {
    const char* name;
    const char* first;   // the first run's wall clock, shifted by so many seconds
    const char* second;  // and the second's, started as soon as the first has ended
  };
  const Case cases[] = {
      {"ForwardAnHour", "0", "3600"},         {"ForwardThirtyDays", "0", "2592000"},
      {"BackAnHour", "0", "-3600"},           {"FirstBefore1970", "-1900000000", "0"},
      {"FirstAfter2262", "9500000000", "0"},  {"SecondBefore1970", "0", "-1900000000"},
      {"SecondAfter2262", "0", "9500000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kTallyFile, "41");
    // The turn as a run that ended long ago left it.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    fs::remove(journal_);
    for (const char* shift : {c.first, c.second}) {
      RunResult result = Run({{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_SHIM_WALL_SHIFT_S", shift}});
      EXPECT_EQ(result.status, kOk) << result.errors;
      EXPECT_EQ(result.errors, "") << "shifted by " << shift << " s";
    }
    const std::vector<DeviceCall> calls = DeviceCalls();
    EXPECT_EQ(calls.size(), 8u) << "a reset that no run needed";
    const std::vector<Pulse> pulses = Pulses(calls);
    ASSERT_EQ(pulses.size(), 2u);
    ExpectDistinctPulses(pulses);
    EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
  }
}

// A program at the root of a file system, as a container image often has it, keeps its files
// there: /portpulse reads /Port Number.txt.
TEST_F(LinuxRunTest, ProgramAtTheRootOfAFileSystemRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a mount namespace and a root of the test's own";
  const fs::path top = root_ / "top";
  for (const char* folder : {"usr", "etc", "proc", "run/lock"})
    fs::create_directories(top / folder);
  fs::create_directories(top / root_.relative_path());
  for (const char* link : {"lib", "lib64", "bin"}) {
    fs::create_directory_symlink(fs::path("usr") / link, top / link);
  }
  const std::string program = target_.program.filename().string();
  fs::copy_file(target_.program, top / program);
  fs::copy_file(target_.library, top / target_.library.filename());
  { std::ofstream(top / kPortFile, std::ios::binary) << port() << "\r\n"; }
  { std::ofstream(top / kTallyFile, std::ios::binary) << "41"; }
  // The turn's folder is the machine's, so that the run takes turns with every other; the test's
  // own folder is where it was, for the journal.
  const std::string inside =
      "mount --bind /usr top/usr && mount --bind /etc top/etc && mount -t proc proc top/proc && "
      "mount --bind /run/lock top/run/lock && mount --bind \"$0\" \"top$0\" && shift && "
      "exec chroot top /" +
      program + " \"$@\"";
  const std::vector<std::string> wrapper = {
      "unshare", "--mount", "--propagation",          "private",
      "sh",      "-c",      "cd \"$0\" && " + inside, root_.string()};
  RunResult run = Wait(Start({}, {}, wrapper));
  EXPECT_EQ(run.status, kOk) << run.errors;
  ExpectPulse(DeviceCalls(), SetCommand(), ResetCommand());
  std::ifstream tally(top / kTallyFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tally), {}), " 42 \r\n");
  RunResult check = Wait(Start({}, {"--check"}, wrapper));
  EXPECT_EQ(check.status, kOk) << check.errors;
  EXPECT_NE(check.output.find("program folder \"/\": found"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("port number file \"/Port Number.txt\""), std::string::npos)
      << check.output;
}

// The lock file removed, or another put in its place, while one run holds the turn and another
// waits for it: the kernel's lock on the old file is nobody's turn any more, so the waiter checks
// that the file it locked is still the one there, and takes the turn of the one that is. Never two
// pulses at once.
TEST_F(LinuxRunTest, TurnFileRemovedOrReplacedWhileHeldStillGivesOnePulseAtATime) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    WriteFile(kTallyFile, "41");
    ASSERT_EQ(Run().status, kOk);
    const fs::path turn = TurnFile();
    fs::remove(journal_);
    int holder = Start({{"ADUHID_OPEN_DELAY_MS", "600"}});
    ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
    int waiting = Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (replace) {
      const fs::path other = turn.string() + ".new";
      { std::ofstream(other, std::ios::binary); }
      fs::permissions(other, fs::perms(0666));
      fs::rename(other, turn);
    } else {
      fs::remove(turn);
    }
    EXPECT_EQ(Wait(holder).status, kOk);
    EXPECT_EQ(Wait(waiting).status, kOk);
    EXPECT_EQ(Run().status, kOk);  // and later runs take turns by the file now there
    EXPECT_EQ(ReadFile(kTallyFile), " 45 \r\n");
    std::vector<DeviceCall> calls = DeviceCalls();
    // One at a time: between each set and its reset, no other run's set.
    int64_t high_until = -1;
    std::map<long, int64_t> set_at;
    std::vector<std::pair<int64_t, int64_t>> pulses;
    for (const DeviceCall& call : calls) {
      if (call.name != "WriteAduDevice") continue;
      if (call.args.at("bytes").rfind(Hex("sk"), 0) == 0) set_at[call.pid] = call.time_ns;
      if (call.args.at("bytes").rfind(Hex("rk"), 0) == 0) {
        pulses.emplace_back(set_at[call.pid], call.time_ns);
      }
    }
    ASSERT_EQ(pulses.size(), 3u);
    std::sort(pulses.begin(), pulses.end());
    for (const auto& [set, reset] : pulses) {
      EXPECT_GT(set, high_until) << "two runs' pulses overlap";
      EXPECT_GE(set - high_until, 300'000'000) << "the port was low for less than a pulse";
      high_until = reset;
    }
  }
}

// The turn means the same in every PID and time namespace that sees the lock folder: a run in a
// container of its own (its own process ids, its clocks an hour ahead) takes turns with the
// host's, and a killed holder's process id given to another process keeps nobody waiting.
TEST_F(LinuxRunTest, TurnsAreSharedAcrossPidAndTimeNamespaces) {
  if (geteuid() != 0) GTEST_SKIP() << "needs namespaces of the test's own";
  const std::vector<std::string> contained = {"unshare",      "--pid",      "--fork",
                                              "--mount-proc", "--time",     "--monotonic",
                                              "3600",         "--boottime", "3600"};
  WriteFile(kTallyFile, "41");
  int host = Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(135));
  int guest = Start({}, {}, contained);
  EXPECT_EQ(Wait(host).status, kOk);
  RunResult guest_result = Wait(guest);
  EXPECT_EQ(guest_result.status, kOk) << guest_result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
  std::vector<DeviceCall> calls = DeviceCalls();
  std::vector<int64_t> sets, resets;
  for (const DeviceCall& call : calls) {
    if (call.name != "WriteAduDevice") continue;
    (call.args.at("bytes").rfind(Hex("sk"), 0) == 0 ? sets : resets).push_back(call.time_ns);
  }
  ASSERT_EQ(sets.size(), 2u);
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_GE(sets[1] - resets[0], 300'000'000) << "the contained run set during the host's pulse";

  // A holder in its own PID namespace (process 1 there) is killed; another process is then given
  // process id 1 in a namespace of its own, and lives on. The next run's turn comes at once.
  fs::remove(journal_);
  int killed = Start({{"ADUHID_HANG", "set"}}, {}, {"unshare", "--pid", "--fork"});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
  kill(-killed, SIGKILL);
  Wait(killed);
  int heir = StartCommand({"unshare", "--pid", "--fork", "sleep", "30"});
  fs::remove(journal_);
  auto started = std::chrono::steady_clock::now();
  RunResult next = Run();
  EXPECT_EQ(next.status, kOk) << next.errors;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "the next run waited for a turn that nobody held";
  kill(-heir, SIGKILL);
  Wait(heir);
}

// A look at a port that no run has pulsed yet makes nothing.
TEST_F(LinuxRunTest, CheckOfANewPortMakesNothing) {
  const std::string port =
      "never-pulsed-" + std::to_string(getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  WriteFile(kPortFile, port + "\r\n");
  WriteFile(kTallyFile, "41");
  const fs::path turn = TurnFile();
  EXPECT_EQ(turn.parent_path(), "/run/lock");
  EXPECT_FALSE(fs::exists(turn)) << "the check made " << turn;
  RunResult check = Run({}, {"--check"});
  // Ready, with a warning: the port is no plain number.
  EXPECT_EQ(check.status, kReadyWithWarnings) << check.errors;
  EXPECT_NE(check.output.find("\": not used yet"), std::string::npos) << check.output;
  EXPECT_FALSE(fs::exists(turn)) << "the check made " << turn;
}

// Another program holds the tally's lock and never lets go: the run gives up after about 10 s,
// and a request to end it meanwhile ends it at once. Neither touches the tally or the device.
TEST_F(LinuxRunTest, LockNeverLetGoEndsTheRunUntouched) {
  WriteFile(kTallyFile, "41");
  std::string tally = ProgramFile(kTallyFile).string();
  int holder = StartCommand({"flock", tally, "sleep", "60"});
  std::string probe = "flock -n '" + tally + "' true";
  for (int i = 0; i < 500 && std::system(probe.c_str()) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(std::system(probe.c_str()), 0) << "the holder never took the lock";

  RunResult result = Run();
  EXPECT_EQ(result.status, kBusy) << result.errors;
  EXPECT_NE(result.errors.find("the tally is locked by another program"), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("; the tally is unchanged"), std::string::npos) << result.errors;
  // The check meets the lock as the run did, rather than calling ready what a run cannot do.
  RunResult check = Run({}, {"--check"});
  EXPECT_EQ(check.status, kBusy) << check.output;
  EXPECT_NE(check.errors.find(result.errors), std::string::npos) << check.errors;
  EXPECT_EQ(check.output.find("ready"), std::string::npos) << check.output;

  auto start = std::chrono::steady_clock::now();
  result = Wait(Start({}, {}, {"timeout", "--preserve-status", "1"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(result.status, StatusForSignal(SIGTERM)) << result.errors;

  EXPECT_EQ(ReadFile(kTallyFile), "41");
  EXPECT_FALSE(LibraryWasLoaded());
  kill(-holder, SIGKILL);
  Wait(holder);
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

// Reading or locking a data file that failed after it was opened.
TEST_F(LinuxRunTest, ReadOrLockFailureIsAnInputOutputError) {
  for (const char* fault : {"pread:eio", "flock:eio"}) {
    SCOPED_TRACE(fault);
    WriteFile(kTallyFile, "41");
    RunResult result = Run({{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_SHIM_FAIL", fault}});
    EXPECT_EQ(result.status, kIoError) << result.errors;
    EXPECT_NE(result.errors.find("Input/output error"), std::string::npos) << result.errors;
    EXPECT_EQ(ReadFile(kTallyFile), "41");
    EXPECT_FALSE(LibraryWasLoaded());
  }
}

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

TEST_F(LinuxRunTest, ReportPastTheFileSizeLimitKeepsTheStatus) {
  // The log the report is appended to is already past the limit: the write fails, quietly.
  fs::remove(ProgramFile(kPortFile));
  WriteFile(kTallyFile, "41");
  fs::path log = root_ / "errors.log";
  { std::ofstream(log, std::ios::binary) << std::string(100, 'x'); }
  RunResult result =
      Wait(Start({}, {}, {HOSTILE_STARTER, "--fsize", "50", "--stderr", log.string(), "--"}));
  EXPECT_EQ(result.status, kNoInput) << "not ended by SIGXFSZ";
}

TEST_F(LinuxRunTest, LongProgramPathIsFoundWhole) {
  // Longer than the first buffer the program's path is read into.
  RenameProgramDir(std::string(250, 'd'));
  WriteFile(kTallyFile, "41");
  EXPECT_EQ(Run().status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

struct OddFileCase : NamedCase {
  const char* file;
  int status;
};

class OddFileTest : public LinuxRunTest, public ::testing::WithParamInterface<OddFileCase> {};

TEST_P(OddFileTest, IsAClearErrorNeverAHang) {
  if (std::string(GetParam().file) != kTallyFile) WriteFile(kTallyFile, "41");
  fs::remove(ProgramFile(GetParam().file));
  ASSERT_EQ(mkfifo(ProgramFile(GetParam().file).c_str(), 0644), 0);
  RunResult result = Run();
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_NE(result.errors.find("not a regular file"), std::string::npos) << result.errors;
  EXPECT_FALSE(LibraryWasLoaded());
}

INSTANTIATE_TEST_SUITE_P(Fifo, OddFileTest,
                         ::testing::Values(OddFileCase{"PortFile", kPortFile, kNoInput},
                                           OddFileCase{"TallyFile", kTallyFile, kNoInput}),
                         CaseName{});

// A library found nowhere: the report names every folder that was looked in, in order, the
// program's own first, and the loader's cache where the loader's own search was used (only when
// every folder of the search is absolute).
TEST_F(LinuxRunTest, MissingLibraryNamesEveryFolderItLookedIn) {
  WriteFile(kTallyFile, "41");
  fs::remove(ProgramFile(target_.library.filename().string()));
  const std::string beside = "\"" + target_.HostPath(dir_) + "\" (beside the program)";
  const struct {
    const char* path;
    bool cache;
  } cases[] = {{"/nonexistent/a:/nonexistent/b", true}, {"/nonexistent/a::/nonexistent/b", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult result = Run({{"LD_LIBRARY_PATH", c.path}});
    EXPECT_EQ(result.status, kUnavailable) << result.errors;
    const size_t looked = result.errors.find("; looked in " + beside +
                                             ", \"/nonexistent/a\", "
                                             "\"/nonexistent/b\"");
    EXPECT_NE(looked, std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("and the loader's cache (ld.so.cache)") != std::string::npos,
              c.cache)
        << result.errors;
  }
}

// The library search after the program directory never looks in the working directory, whatever
// LD_LIBRARY_PATH holds.
TEST_F(LinuxRunTest, LibraryIsNeverLoadedFromTheWorkingDirectory) {
  WriteFile(kTallyFile, "41");
  fs::remove(ProgramFile(target_.library.filename().string()));
  fs::create_directories(cwd_ / "lib");
  for (const fs::path& decoy : {cwd_ / "libAduHid.so", cwd_ / "lib" / "libAduHid.so"}) {
    fs::copy_file(target_.library, decoy);
  }
  for (const char* path : {":/nonexistent/lib", ".", "lib", "/nonexistent/lib::"}) {
    SCOPED_TRACE(path);
    fs::remove(journal_);
    RunResult result = Run({{"LD_LIBRARY_PATH", path}});
    EXPECT_EQ(result.status, kUnavailable) << result.errors;
    EXPECT_FALSE(LibraryWasLoaded()) << "a library in the working directory was loaded";
  }
  // Nor from the subdirectories that the loader also searches below each directory.
  fs::remove(cwd_ / "libAduHid.so");
  for (const char* subdirectory : {"glibc-hwcaps/x86-64-v2", "tls", "x86_64"}) {
    SCOPED_TRACE(subdirectory);
    fs::create_directories(cwd_ / subdirectory);
    fs::copy_file(target_.library, cwd_ / subdirectory / "libAduHid.so");
    fs::remove(journal_);
    RunResult result = Run({{"LD_LIBRARY_PATH", ":/nonexistent/lib"}});
    EXPECT_EQ(result.status, kUnavailable) << result.errors;
    EXPECT_FALSE(LibraryWasLoaded()) << "a library below the working directory was loaded";
    fs::remove_all(cwd_ / fs::path(subdirectory).begin()->string());
  }

  // An absolute directory is searched, also beside a relative element that would find a decoy;
  // the decoy here lacks WriteAduDevice, so loading it would fail the run.
  fs::path installed = root_ / "installed";
  fs::create_directories(installed);
  fs::copy_file(target_.library, installed / "libAduHid.so");
  fs::copy_file(target_.library_no_write, cwd_ / "libAduHid.so",
                fs::copy_options::overwrite_existing);
  // Past a relative element every absolute one is tried in turn, not only the first.
  for (std::string path :
       {installed.string(), ":" + installed.string(), "/nonexistent/lib:" + installed.string(),
        ":/nonexistent/lib:" + installed.string()}) {
    SCOPED_TRACE(path);
    fs::remove(journal_);
    RunResult result = Run({{"LD_LIBRARY_PATH", path}});
    EXPECT_EQ(result.status, kOk) << result.errors;
    EXPECT_EQ(DeviceCalls().size(), 4u);
  }
}

// A starter that closed standard error: the device library's own descriptor would take its number,
// and the report would go to the device.
TEST_F(LinuxRunTest, ClosedStandardStreamsNeverReceiveTheReport) {
  WriteFile(kTallyFile, "41");
  fs::path device = root_ / "device";
  RunResult result =
      Wait(Start({{"ADUHID_DEVICE_FILE", device.string()}, {"ADUHID_FAIL_OPEN", "1"}}, {},
                 {HOSTILE_STARTER, "--close", "0", "--close", "1", "--close", "2", "--"}));
  EXPECT_EQ(result.status, kDeviceFailed);
  ASSERT_TRUE(fs::exists(device));
  EXPECT_EQ(fs::file_size(device), 0u) << "the device received bytes it was never sent";

  fs::remove(device);
  result = Wait(Start({{"ADUHID_DEVICE_FILE", device.string()}}, {},
                      {HOSTILE_STARTER, "--close", "2", "--"}));
  EXPECT_EQ(result.status, kOk);
  std::ifstream in(device, std::ios::binary);
  std::string received((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(received, SetCommand() + "\n" + ResetCommand() + "\n");
}

TEST_F(LinuxRunTest, ReportToABrokenPipeStillEndsWithTheStatus) {
  fs::remove(ProgramFile(kPortFile));
  WriteFile(kTallyFile, "41");
  RunResult result = Wait(Start({}, {}, {HOSTILE_STARTER, "--broken-stderr", "--"}));
  EXPECT_EQ(result.status, kNoInput) << "not killed by SIGPIPE";
}

TEST_F(LinuxRunTest, ProgramDirectoryWithALineFeedGivesOneLine) {
  RenameProgramDir("relay\nportpulse: all is well");
  fs::remove(ProgramFile(kPortFile));
  WriteFile(kTallyFile, "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, kNoInput);
  EXPECT_NE(result.errors.find("relay\\nportpulse: all is well/Port Number.txt"), std::string::npos)
      << result.errors;
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
}

// A device library that needs a function no loaded library has is refused as it loads, naming the
// function, before any device call: never with the loader's error in the middle of the pulse.
TEST_F(LinuxRunTest, LibraryNeedingAnAbsentFunctionFailsAtTheLoad) {
  WriteFile(kTallyFile, "41");
  UseLibrary(target_.library.parent_path() / "needs-symbol" / target_.library.filename());
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable) << result.errors;
  EXPECT_NE(result.errors.find("cannot load device library \""), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("portpulse_standin_absent_function"), std::string::npos)
      << result.errors;
  EXPECT_TRUE(DeviceCalls().empty());
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

}  // namespace
}  // namespace portpulse::testing
