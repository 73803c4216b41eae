// Where the report goes and what it looks like: one line naming the file and the system's reason,
// whatever the path holds, in the user's locale; standard error closed or a broken pipe, the event
// log (Windows).

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/linux_run_fixture.h"
#include "tests/run_fixture.h"
#include "tests/windows_run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

TEST_F(RunTest, ReportIsOneLineNamingTheFileAndTheSystemsReason) {
  WriteFile(kTallyFile, "41");
  RunResult result = Run();
  const std::string file = "Port Number.txt\": ";
  size_t at = result.errors.find(file);
  ASSERT_NE(at, std::string::npos) << result.errors;
  size_t end = result.errors.find_first_of("\r\n", at);
  EXPECT_GT(end, at + file.size()) << "no reason given: " << result.errors;
  EXPECT_EQ(result.errors.find("\n"), result.errors.size() - 1) << result.errors;
}

TEST_F(RunTest, ReportShowsWhatThePathHidesOnOneLine) {
  // A right-to-left override and a byte order mark in the program directory's name would reorder
  // or hide text if printed raw.
  RenameProgramDir(
      "relay \xe2\x80\xae"
      "txt.exe \xef\xbb\xbf"
      "Zo\xc3\xab");
  WriteFile(kTallyFile, "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, kNoInput);
  EXPECT_NE(result.errors.find("relay \\u202etxt.exe \\ufeffZo\xc3\xab"), std::string::npos)
      << result.errors;
  EXPECT_EQ(result.errors.find("\xe2\x80\xae"), std::string::npos) << result.errors;
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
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

// Started by Task Scheduler, a shortcut key or Explorer there is no standard error and no console:
// the report goes to the Application event log, which wine traces on its eventlog channel.
// So does a failed --check started that way.
TEST_F(WindowsRunTest, UnwatchedRunReportsToTheEventLog) {
  WriteFile(kTallyFile, "41");  // and no port number file
  fs::copy_file(target_.Setting("start_unattended"), root_ / "start-unattended.exe");
  for (const std::string& argument : {std::string(), std::string("--check")}) {
    SCOPED_TRACE(argument);
    std::vector<std::string> command = {
        target_.launcher, (root_ / "start-unattended.exe").string(),
        target_.HostPath(ProgramFile(target_.program.filename().string()))};
    if (!argument.empty()) command.push_back(argument);
    RunResult result = Wait(StartCommand(command, {{"WINEDEBUG", "-all,err+eventlog"}}));
    EXPECT_EQ(result.status, kNoInput) << result.errors;
    EXPECT_NE(result.errors.find(":eventlog:ReportEventW L\"portpulse: cannot read \\\""),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("Port Number.txt\\\": File not found"), std::string::npos)
        << result.errors;
  }
}

// Watched or not, a failed run is also in the event log: a console nobody sees, or a redirection
// whose reader has gone, would otherwise be its only trace. A successful run writes nothing.
TEST_F(WindowsRunTest, FailedRunReportsOnStandardErrorAndToTheEventLog) {
  WriteFile(kTallyFile, "41");
  RunResult result = Run({{"WINEDEBUG", "-all,err+eventlog,fixme+advapi"}});
  EXPECT_EQ(result.status, kNoInput);
  EXPECT_NE(result.errors.find("portpulse: cannot read \""), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(":eventlog:ReportEventW L\"portpulse: cannot read \\\""),
            std::string::npos)
      << result.errors;
  // Its event ID is the status it ends with: each kind of failure is an event of its own.
  EXPECT_EQ(EventIds(result.errors), std::vector<unsigned long>{kNoInput}) << result.errors;

  WritePort();
  result = Run({{"WINEDEBUG", "-all,err+eventlog"}});
  EXPECT_EQ(result.status, kOk);
  EXPECT_EQ(result.errors.find("ReportEventW"), std::string::npos) << result.errors;
}

}  // namespace
}  // namespace portpulse::testing
