// The count: it goes up by exactly one per run, keeps its file's identity, and a run killed or
// failed at any step of its rewrite leaves the old count or the new one, never another; a file
// another program holds (Windows) is waited for, then reported.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux_run_fixture.h"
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

struct TallyCase : NamedCase {
  std::string before;
  std::string after;
};

class TallyTest : public RunTest, public ::testing::WithParamInterface<TallyCase> {};

TEST_P(TallyTest, AdvancesByOne) {
  WritePort();
  WriteFile(kTallyFile, GetParam().before);
  ExpectSilentSuccess(Run());
  EXPECT_EQ(ReadFile(kTallyFile), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TallyTest,
    ::testing::Values(
        TallyCase{"Plain", "41", " 42 \r\n"}, TallyCase{"AsWritten", " 42 \r\n", " 43 \r\n"},
        TallyCase{"MadeByEcho", "41\n", " 42 \r\n"}, TallyCase{"TabsAround", "\t7\t", " 8 \r\n"},
        TallyCase{"Negative", "-3", "-2 \r\n"}, TallyCase{"Fraction", "2.5", " 3.5 \r\n"},
        TallyCase{"NoExponentForWholeValues", "999999", " 1000000 \r\n"},
        TallyCase{"LongerOldContentIsCut", "7\r\nold second line\r\n", " 8 \r\n"},
        TallyCase{"UnixLinesAreCutToo", "41\nold\n", " 42 \r\n"},
        // What a power cut can leave of a growing file: its new length, with NULs for new bytes.
        TallyCase{"NulsAfterTheLineEnd", std::string("41\n\0\0\0", 6), " 42 \r\n"},
        TallyCase{"NulsAtTheEndOfAFileWithoutLineEnd", std::string("41\0\0\0", 5), " 42 \r\n"},
        TallyCase{"Utf8ByteOrderMarkDropped",
                  "\xef\xbb\xbf"
                  "41\r\n",
                  " 42 \r\n"}),
    CaseName{});

TEST_F(RunTest, TallyAdvancesOnEveryRun) {
  WritePort();
  WriteFile(kTallyFile, "0");
  for (int i = 0; i < 3; ++i) ExpectSilentSuccess(Run());
  EXPECT_EQ(ReadFile(kTallyFile), " 3 \r\n");
}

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

TEST_F(LinuxUnprivilegedTest, ReadOnlyTallyIsAnErrorAndStaysAsItWas) {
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

TEST_F(LinuxUnprivilegedTest, ReadOnlyTallyReportsABrokenValueFirst) {
  WriteFile(kTallyFile, "4x");
  fs::permissions(ProgramFile(kTallyFile), fs::perms::owner_read);
  RunResult result = Wait(Start({}, {}, AsUser()));
  EXPECT_EQ(result.status, kDataError) << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), "4x");
}

// Kills the run just before or just after each step of the tally's rewrite. Every point must be
// reached (the run dies there), and the file then holds the old first line or the new one, as the
// table says: never a mix, never nothing.
struct KillPoint {
  const char* point;
  bool holds_new;
};

void PrintTo(const KillPoint& c, std::ostream* os) { *os << c.point; }

class LinuxKillPointTest : public LinuxRunTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(LinuxKillPointTest, LeavesTheOldOrTheNewTally) {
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
    EveryStep, LinuxKillPointTest,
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

class LinuxRewriteFaultTest : public LinuxRunTest,
                              public ::testing::WithParamInterface<RewriteFault> {};

TEST_P(LinuxRewriteFaultTest, LeavesTheOldTallyOrSaysItMayNot) {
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
    Table, LinuxRewriteFaultTest,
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

// Another program holds a data file open without sharing it, for a moment or for longer.
class WindowsHeldFileTest : public RunTest {
 protected:
  // Starts the holder and waits until it holds `file`.
  int Hold(const fs::path& file, int ms) {
    fs::path ready = root_ / "held";
    fs::remove(ready);
    fs::copy_file(target_.Setting("hold_file"), root_ / "hold-file.exe",
                  fs::copy_options::overwrite_existing);
    int pid = fork();
    if (pid == 0) {
      setenv("WINEPREFIX", target_.wine_prefix.c_str(), 1);
      setenv("WINEDEBUG", "-all", 1);
      std::string exe = (root_ / "hold-file.exe").string();
      std::string held_file = target_.HostPath(file);
      std::string held = target_.HostPath(ready);
      std::string time = std::to_string(ms);
      execlp(target_.launcher.c_str(), target_.launcher.c_str(), exe.c_str(), held_file.c_str(),
             time.c_str(), held.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(ready)) << "the holder never held " << file;
    return pid;
  }
  void Release(int holder) { waitpid(holder, nullptr, 0); }
  void Stop(int holder) {
    kill(holder, SIGKILL);
    Release(holder);
  }
};

TEST_F(WindowsHeldFileTest, FileLetGoWithinTwoSecondsIsWaitedFor) {
  WritePort();
  WriteFile(kTallyFile, "41");
  for (const char* name : {kPortFile, kTallyFile}) {
    SCOPED_TRACE(name);
    int holder = Hold(ProgramFile(name), 700);
    RunResult result = Run();
    Release(holder);
    EXPECT_EQ(result.status, kOk) << result.errors;
  }
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

TEST_F(WindowsHeldFileTest, FileHeldLongerIsReportedAsInUse) {
  WritePort();
  WriteFile(kTallyFile, "41");
  for (const char* name : {kPortFile, kTallyFile}) {
    SCOPED_TRACE(name);
    fs::remove(journal_);
    int holder = Hold(ProgramFile(name), 5000);
    RunResult result = Run();
    EXPECT_EQ(result.status, kBusy) << result.errors;
    EXPECT_NE(result.errors.find(std::string(name) + "\": the file is in use by another program"),
              std::string::npos)
        << result.errors;
    Release(holder);
    EXPECT_EQ(ReadFile(kTallyFile), "41");
    EXPECT_FALSE(LibraryWasLoaded());
  }
}

// A write cut short (here by a file-size limit on the wine process) puts the old tally back.
TEST_F(WindowsHeldFileTest, ShortWriteLeavesTheOldTally) {
  WritePort();
  // The port's turn, 8 bytes, fits the limit; " 100000000 \r\n", 13 bytes, does not.
  WriteFile(kTallyFile, " 99999999 \r\n");
  // The limit is for the program's process alone: a wine server started under it would fail its
  // own writes. A wine process that holds some other file keeps one running meanwhile.
  std::ofstream(root_ / "unrelated") << "x";
  int keeper = Hold(root_ / "unrelated", 60'000);
  RunResult result = Wait(Start({}, {}, {HOSTILE_STARTER, "--fsize", "12", "--"}));
  Stop(keeper);
  EXPECT_EQ(result.status, kCannotWrite) << result.errors;
  EXPECT_NE(result.errors.find("wrote only 12 of 13 bytes; the tally is unchanged"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 99999999 \r\n");
  EXPECT_FALSE(LibraryWasLoaded());
}

}  // namespace
}  // namespace portpulse::testing
