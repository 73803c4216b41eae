// The program finds its files beside itself wherever it lies: at the root of a file system or a
// drive, down a long path; started from memory it has no folder and touches nothing.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/linux_run_fixture.h"
#include "tests/run_expectations.h"
#include "tests/run_fixture.h"
#include "tests/windows_run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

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

TEST_F(LinuxRunTest, LongProgramPathIsFoundWhole) {
  // Longer than the first buffer the program's path is read into.
  RenameProgramDir(std::string(250, 'd'));
  WriteFile(kTallyFile, "41");
  EXPECT_EQ(Run().status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

// A fault in the device library must end the run, never leave it behind an error-reporting dialog
// or a "no disk" box that nobody clicks: the library runs with both turned off.
// A program at the root of a drive (Q:\portpulse.exe) keeps its files there, not in the drive's
// working folder that "Q:" alone names.
TEST_F(WindowsRunTest, ProgramAtTheRootOfADriveRuns) {
  // A drive of this test's own, named for its port, which no test running beside it has.
  const char letter = "abdefghijklmnopqrstuvwxy"[std::stoi(port()) - 8];
  const fs::path drive =
      fs::path(target_.wine_prefix) / "dosdevices" / (std::string(1, letter) + ":");
  const fs::path top = root_ / "drive";
  fs::create_directories(top);
  fs::remove(drive);
  fs::create_directory_symlink(top, drive);
  const std::string program = target_.program.filename().string();
  fs::copy_file(target_.program, top / program);
  fs::copy_file(target_.library, top / target_.library.filename());
  { std::ofstream(top / kPortFile, std::ios::binary) << port() << "\r\n"; }
  { std::ofstream(top / kTallyFile, std::ios::binary) << "41"; }
  const std::string at_root = std::string(1, letter) + ":\\" + program;
  RunResult run = Wait(StartCommand({target_.launcher, "start", "/exec", at_root}));
  RunResult check = Wait(StartCommand({target_.launcher, "start", "/exec", at_root, "--check"}));
  fs::remove(drive);
  EXPECT_EQ(run.status, kOk) << run.errors;
  std::ifstream tally(top / kTallyFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tally), {}), " 42 \r\n");
  EXPECT_EQ(check.status, kOk) << check.errors;
  const std::string folder = std::string(1, letter) + ":\\";
  EXPECT_NE(check.output.find("program folder \"" + folder + "\": found"), std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("port number file \"" + folder + "Port Number.txt\""),
            std::string::npos)
      << check.output;
}

}  // namespace
}  // namespace portpulse::testing
