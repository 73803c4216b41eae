// What only the Linux build can show: access rights, file identity, crash safety at every step of
// the tally update and under random kills, the user's locale, odd files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

// One well-formed tally line, and its whole value.
std::optional<long> TallyValue(const std::string& bytes) {
  // Static, so the pattern is compiled on the first call only. It wants the exact form the program
  // writes: blank, digits, blank, CR LF.
  static const std::regex kLine(" ([0-9]+) \r\n");
  std::smatch match;
  // regex_match must cover the whole string, so " 1001 \r\n" gives 1001, while an empty file, a
  // missing line end or bytes left over after it give nullopt.
  if (!std::regex_match(bytes, match, kLine)) return std::nullopt;
  return std::stol(match[1]);
}

class PosixRunTest : public RunTest {
 protected:
  // GoogleTest calls only the most derived SetUp, so the base one is called by hand. Port 1 is
  // then in place for each test, which mostly has just the tally left to write.
  void SetUp() override {
    RunTest::SetUp();
    WriteFile("Port Number.txt", "1\r\n");
  }
};

// Passes only if the tally is updated in place. Writing a new file and renaming it over the old
// one would replace the symbolic link or the inode, and part the two hard links.
TEST_F(PosixRunTest, TallyKeepsItsIdentity) {
  // The tally is a symbolic link to a file with its own mode and a second hard link.
  fs::path real = root_ / "kept" / "tally.txt";
  fs::create_directories(real.parent_path());
  { std::ofstream(real, std::ios::binary) << "41\r\n"; }
  // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a file made
  // afresh would show in the st_mode check.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_hard_link(real, root_ / "kept" / "other-name.txt");
  fs::create_symlink(real, ProgramFile("Drovik Tally.txt"));
  struct stat before;
  ASSERT_EQ(stat(real.c_str(), &before), 0);

  RunResult result = Run();
  EXPECT_EQ(result.status, 0) << result.errors;

  EXPECT_TRUE(fs::is_symlink(ProgramFile("Drovik Tally.txt")));
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");
  struct stat after;
  ASSERT_EQ(stat(real.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // The two hard links are tally.txt and other-name.txt; a symbolic link does not count.
  EXPECT_EQ(after.st_nlink, 2u);
}

// Root is not stopped by file modes, so such runs are made as an unprivileged user who owns the
// whole test tree.
class UnprivilegedRunTest : public PosixRunTest {
 protected:
  // Gives the command prefix that drops root, or nothing when the tests already run unprivileged.
  // Call it after the last file is written and its mode is set: files that root makes later would
  // not belong to the user.
  std::vector<std::string> AsUser() {
    if (geteuid() != 0) return {};
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      // lchown changes a symbolic link itself rather than its target, which may lie outside the
      // tree.
      EXPECT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    // The iterator does not yield the directory it starts from, so root_ is handed over
    // separately.
    EXPECT_EQ(lchown(root_.c_str(), 65534, 65534), 0);
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
};

// The tally can be read but not written, so its value is fine and only the write access fails. The
// run must find that out before it loads the device library.
TEST_F(UnprivilegedRunTest, ReadOnlyTallyIsAnErrorAndStaysAsItWas) {
  WriteFile("Drovik Tally.txt", "41\r\n");
  fs::permissions(ProgramFile("Drovik Tally.txt"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunResult result = Wait(Start({}, {}, AsUser()));
  EXPECT_EQ(result.status, 73) << result.errors;
  EXPECT_NE(result.errors.find("portpulse: cannot write \""), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("Permission denied"), std::string::npos) << result.errors;
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), "41\r\n");
  EXPECT_FALSE(LibraryWasLoaded());
}

// The file is both malformed and read-only. Status 65 rather than 73 shows that the value is
// judged before write access is.
TEST_F(UnprivilegedRunTest, ReadOnlyTallyReportsABrokenValueFirst) {
  WriteFile("Drovik Tally.txt", "4x");
  fs::permissions(ProgramFile("Drovik Tally.txt"), fs::perms::owner_read);
  RunResult result = Wait(Start({}, {}, AsUser()));
  EXPECT_EQ(result.status, 65) << result.errors;
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), "4x");
}

TEST_F(UnprivilegedRunTest, UnreadablePortFileIsAnError) {
  WriteFile("Drovik Tally.txt", "41");
  fs::permissions(ProgramFile("Port Number.txt"), fs::perms::none);
  RunResult result = Wait(Start({}, {}, AsUser()));
  EXPECT_EQ(result.status, 66) << result.errors;
  EXPECT_NE(result.errors.find("Permission denied"), std::string::npos) << result.errors;
  // Still "41" and not " 41 \r\n": the failed run did not even rewrite the value in its own form.
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), "41");
}

// Kills the run just before or after each file operation the tally update could make. Every time,
// the tally's first line is the old value or the new one, never lost or half written.
class KillPointTest : public PosixRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KillPointTest, LeavesOldOrNewTally) {
  // The three contents cover a rewrite of the same length, one that must cut off a longer old
  // tail, and one that grows the file: " 99 \r\n" is 6 bytes, " 100 \r\n" is 7.
  for (const char* before : {" 41 \r\n", "41\r\nsecond line that is longer\r\n", " 99 \r\n"}) {
    WriteFile("Drovik Tally.txt", before);
    long old_value = std::stol(before);
    RunResult result = Run({{"LD_PRELOAD", KILL_SHIM}, {"KILL_SHIM_AT", GetParam()}});
    // Status 0 is allowed because a run need not make the named operation at all, and then nothing
    // kills it. KillPointsAreReached guards against this test passing without any kill.
    EXPECT_TRUE(result.status == 0 || result.status == 128 + SIGKILL) << result.status;
    std::string after = ReadFile("Drovik Tally.txt");
    // Only the first line is compared, since a kill between overwriting and truncating may leave
    // part of the old second line. Without a CR the whole file is compared, so an empty file
    // fails.
    std::string first_line = after.substr(0, after.find('\r'));
    EXPECT_TRUE(first_line == std::string(before).substr(0, std::string(before).find('\r')) ||
                first_line == " " + std::to_string(old_value + 1) + " ")
        << GetParam() << ": " << ::testing::PrintToString(after);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KillPointTest,
                         ::testing::Values("open-trunc:after", "write:before", "write:after",
                                           "pwrite:before", "pwrite:after", "fdatasync:before",
                                           "fdatasync:after", "fsync:after", "ftruncate:before",
                                           "ftruncate:after", "rename:before", "rename:after"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores here:
                           // "open-trunc:after" becomes "open_trunc_after".
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == ':' || c == '-') c = '_';
                           }
                           return name;
                         });

TEST_F(PosixRunTest, KillPointsAreReached) {
  // The shim itself works: the rewrite's steps are where the kills land.
  WriteFile("Drovik Tally.txt", " 41 \r\n");
  EXPECT_EQ(Run({{"LD_PRELOAD", KILL_SHIM}, {"KILL_SHIM_AT", "pwrite:before"}}).status,
            128 + SIGKILL);
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 41 \r\n");
  // The run killed before its write left 41, so this one counts from there to 42.
  EXPECT_EQ(Run({{"LD_PRELOAD", KILL_SHIM}, {"KILL_SHIM_AT", "fdatasync:after"}}).status,
            128 + SIGKILL);
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");
}

TEST_F(PosixRunTest, RandomKillsNeverCorruptTheTally) {
  WriteFile("Drovik Tally.txt", " 1000 \r\n");
  // How long a run takes to update the tally on this machine (and build), so that the kills land
  // before, during and after the update.
  auto start = std::chrono::steady_clock::now();
  int first = Start();
  while (ReadFile("Drovik Tally.txt") == " 1000 \r\n") std::this_thread::yield();
  // Includes the start of the process, as the delays below do, since they too are counted from
  // Start().
  auto update_us = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
  kill(first, SIGKILL);
  Wait(first);

  long value = 1001;
  std::mt19937 random(20261222);
  // The mean delay equals the measured update time, so about half of the kills should come before
  // the update and half after it.
  std::uniform_int_distribution<long> delay_us(0, 2 * update_us);
  int killed = 0;
  for (int i = 0; i < 300; ++i) {
    int pid = Start();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(pid, SIGKILL);
    // A run that ended before its kill reports its own status and is not counted as killed.
    if (Wait(pid).status == 128 + SIGKILL) ++killed;
    std::string after = ReadFile("Drovik Tally.txt");
    std::optional<long> now = TallyValue(after);
    ASSERT_TRUE(now.has_value()) << "run " << i << ": " << ::testing::PrintToString(after);
    // A killed run may have counted or not, but never twice. The value found becomes the next
    // base: after 1001, both 1001 and 1002 pass, and 1002 then allows 1002 or 1003.
    ASSERT_TRUE(*now == value || *now == value + 1) << "run " << i << ": " << *now;
    value = *now;
  }
  EXPECT_GT(killed, 0);
  EXPECT_GT(value, 1001);  // some updates completed before their kill
  // 1001 plus 300 runs is 1301, which would mean that every run finished its update.
  EXPECT_LT(value, 1301);  // and some did not
}

TEST_F(PosixRunTest, UsersLocaleGivesTheDecimalSeparator) {
  fs::path locales = root_ / "locales";
  fs::create_directories(locales);
  std::string make =
      "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "localedef could not make de_DE.UTF-8";
  // LOCPATH lets glibc find the locale just built, so it need not be installed. LC_ALL is set here
  // as well because a value in it would outrank LC_NUMERIC.
  Environment german = {
      {"LOCPATH", locales.string()}, {"LC_ALL", ""}, {"LC_NUMERIC", "de_DE.UTF-8"}};

  WriteFile("Drovik Tally.txt", "2,5\r\n");
  EXPECT_EQ(Run(german).status, 0);
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 3,5 \r\n");
  // The second run must read back what the first wrote, comma included: 3,5 becomes 4,5.
  EXPECT_EQ(Run(german).status, 0);
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 4,5 \r\n");

  // A point is no decimal separator in this locale, so the value is refused rather than read as 2.
  WriteFile("Drovik Tally.txt", "2.5\r\n");
  EXPECT_EQ(Run(german).status, 65);
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), "2.5\r\n");
}

TEST_F(PosixRunTest, SignalsTheStarterIgnoredStayIgnored) {
  WriteFile("Drovik Tally.txt", "41");
  // An ignored signal stays ignored across exec, so the program inherits this from env.
  int pid = Start({}, {}, {"env", "--ignore-signal=HUP"});
  // Waits for the set command, so that the signal arrives while the run is timing the pulse.
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
  // A negative pid signals the whole process group.
  kill(-pid, SIGHUP);
  EXPECT_EQ(Wait(pid).status, 0);
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs) << "the pulse was cut short";
}

struct OddFileCase {
  const char* name;
  const char* file;
  int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const OddFileCase& c, std::ostream* os) { *os << c.name; }

class OddFileTest : public PosixRunTest, public ::testing::WithParamInterface<OddFileCase> {};

TEST_P(OddFileTest, IsAClearErrorNeverAHang) {
  if (std::string(GetParam().file) != "Drovik Tally.txt") WriteFile("Drovik Tally.txt", "41");
  // mkfifo fails if the name exists, and SetUp has already written the port file. Removing a
  // missing tally is no error.
  fs::remove(ProgramFile(GetParam().file));
  ASSERT_EQ(mkfifo(ProgramFile(GetParam().file).c_str(), 0644), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang.
  RunResult result = Run();
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_NE(result.errors.find("not a regular file"), std::string::npos) << result.errors;
  EXPECT_FALSE(LibraryWasLoaded());
}

INSTANTIATE_TEST_SUITE_P(Fifo, OddFileTest,
                         ::testing::Values(OddFileCase{"PortFile", "Port Number.txt", 66},
                                           OddFileCase{"TallyFile", "Drovik Tally.txt", 66}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixRunTest, DirectoryInPlaceOfADataFileIsAClearError) {
  for (const char* name : {"Port Number.txt", "Drovik Tally.txt"}) {
    SCOPED_TRACE(name);
    // Both files are written anew in each round, because the round before removed one of them.
    WriteFile("Port Number.txt", "1");
    WriteFile("Drovik Tally.txt", "41");
    fs::remove(ProgramFile(name));
    fs::create_directory(ProgramFile(name));
    RunResult result = Run();
    EXPECT_EQ(result.status, 66);
    EXPECT_NE(result.errors.find("not a regular file"), std::string::npos) << result.errors;
    EXPECT_FALSE(LibraryWasLoaded());
    // The directory must go, or the next round could not write a file under that name.
    fs::remove(ProgramFile(name));
  }
}

TEST_F(PosixRunTest, HugeFirstLinesGiveTheDocumentedResult) {
  const std::string huge(4 << 20, '7');  // 4 MiB without a CR
  // A port text is whatever the first line holds, however long.
  WriteFile("Port Number.txt", huge);
  WriteFile("Drovik Tally.txt", "41");
  EXPECT_EQ(Run().status, 0);
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].args.at("count"), std::to_string(huge.size() + 2));
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");

  // A tally line that long is no number, and the report shows only its start.
  WriteFile("Port Number.txt", "1");
  WriteFile("Drovik Tally.txt", " " + huge + "x");
  RunResult result = Run();
  EXPECT_EQ(result.status, 65);
  EXPECT_LT(result.errors.size(), 400u);
  // A blank, 4194304 digits and the "x" make 4194306 bytes, so the failed run neither cut nor
  // rewrote the file.
  EXPECT_EQ(ReadFile("Drovik Tally.txt").size(), huge.size() + 2);
}

}  // namespace
}  // namespace portpulse::testing
