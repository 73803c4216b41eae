// --check: every step of a run that changes nothing, and the failures it finds as a run would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/linux_run_fixture.h"
#include "tests/run_expectations.h"
#include "tests/run_fixture.h"
#include "tests/windows_run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

TEST_F(RunTest, CheckGoesThroughEveryStepAndChangesNothing) {
  WritePort();
  WriteFile(kTallyFile, "41\r\n");
  const auto written = std::filesystem::last_write_time(ProgramFile(kTallyFile));
  RunResult result = Run({}, {"--check"});
  EXPECT_EQ(result.status, kOk) << result.errors;
  const std::string& out = result.output;
  for (const std::string& line :
       {"program folder \"" + target_.HostPath(dir_) + "\": found",
        "port number file \"" + target_.HostPath(ProgramFile(kPortFile)) + "\": port \"" + port() +
            "\", commands \"" + SetCommand() + "\" and \"" + ResetCommand() + "\"",
        std::string("port's turn \""),
        "tally file \"" + target_.HostPath(ProgramFile(kTallyFile)) +
            "\": \"41\", writable and not locked by another program; a run would make it 42",
        "run record \"" + target_.HostPath(ProgramFile(kRunLog)) + "\": off (no such file)",
        // (Windows names the file as it was asked for, in any case.)
        "device library \"" + target_.HostPath(dir_),
        std::string("\": loaded, with OpenAduDevice, WriteAduDevice and CloseAduDevice"),
        "ready: a run would pulse port \"" + port() + "\"; this check changed nothing"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(out.find("warning:"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(kTallyFile), "41\r\n");
  EXPECT_EQ(std::filesystem::last_write_time(ProgramFile(kTallyFile)), written);
  EXPECT_TRUE(LibraryWasLoaded());
  EXPECT_TRUE(DeviceCalls().empty()) << "the check called into the device library";
  EXPECT_FALSE(std::filesystem::exists(ProgramFile(kRunLog)));
}

// A port that is not a plain whole number is sent as it stands, but the check shows the commands
// byte for byte, on a line of its own, and is still ready.
TEST_F(RunTest, CheckWarnsOfAPortThatIsNoPlainNumber) {
  struct Case {
    std::string file;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"1\r\n", ""},
      {"007\r\n", ""},
      {" 1 \r\n",
       "warning: port \" 1 \" is not a plain whole number; a run sends exactly \"sk 1 \" "
       "and \"rk 1 \""},
      {"1a\r\n", "warning: port \"1a\" is not a plain whole number"},
      {"\t2\r\n", "\"sk\\t2\" and \"rk\\t2\""},
      {"\r\n",
       "warning: port \"\" is not a plain whole number; a run sends exactly \"sk\" and \"rk\""},
  };
  WriteFile(kTallyFile, "41");
  WriteFile(kRunLog, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(kPortFile, c.file);
    RunResult result = Run({}, {"--check"});
    EXPECT_EQ(result.status, c.warning.empty() ? kOk : kReadyWithWarnings) << result.errors;
    EXPECT_NE(result.output.find("ready: "), std::string::npos) << result.output;
    if (c.warning.empty()) {
      EXPECT_EQ(result.output.find("warning:"), std::string::npos) << result.output;
    } else {
      EXPECT_NE(result.output.find(c.warning), std::string::npos) << result.output;
      // One line, at its start.
      size_t at = result.output.find("warning:");
      EXPECT_TRUE(at == 0 || result.output[at - 1] == '\n') << result.output;
    }
    EXPECT_NE(result.output.find("\": on, each run adds a line"), std::string::npos)
        << result.output;
  }
  EXPECT_EQ(ReadFile(kTallyFile), "41");
  EXPECT_EQ(ReadFile(kRunLog), "");
}

// A check that fails does so at the step and with the report and status that a run would.
struct CheckFailureCase : NamedCase {
  std::optional<std::string> port;  // nothing: no such file
  std::string tally;
  bool library;  // the library beside the program
  int status;
};

class CheckFailureTest : public RunTest, public ::testing::WithParamInterface<CheckFailureCase> {};

TEST_P(CheckFailureTest, FailsAsARunWould) {
  const CheckFailureCase& c = GetParam();
  if (c.port) WriteFile(kPortFile, *c.port);
  if (!c.library) std::filesystem::remove(ProgramFile(target_.library.filename().string()));
  WriteFile(kTallyFile, c.tally);
  RunResult check = Run({}, {"--check"});
  EXPECT_EQ(ReadFile(kTallyFile), c.tally);
  EXPECT_TRUE(DeviceCalls().empty());
  RunResult run = Run();
  EXPECT_EQ(check.status, c.status) << check.errors;
  EXPECT_EQ(run.status, c.status) << run.errors;
  const size_t at = run.errors.find("portpulse: ");
  ASSERT_NE(at, std::string::npos) << run.errors;
  const std::string report = run.errors.substr(at, run.errors.find_first_of("\r\n", at) - at);
  EXPECT_NE(check.errors.find(report), std::string::npos) << check.errors << "\n" << report;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckFailureTest,
    ::testing::Values(CheckFailureCase{{"PortFileMissing"}, std::nullopt, "41", true, kNoInput},
                      CheckFailureCase{{"TallyNotANumber"}, "1", "4x", true, kDataError},
                      CheckFailureCase{
                          {"TallyTooLarge"}, "1", "9007199254740992", true, kDataError},
                      CheckFailureCase{{"LibraryMissing"}, "1", "41", false, kUnavailable}),
    CaseName{});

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

// Where the session gives no desktop for the hidden window (here wine without a display), a run
// cannot be asked to end by taskkill or a logoff, and does not pulse: --check finds the same, with
// the same report, and says what to do.
TEST_F(WindowsRunTest, NoDesktopForTheHiddenWindowFailsTheCheckAsTheRun) {
  WritePort();
  WriteFile(kTallyFile, "41");
  // A prefix of its own, made by wine at the first start, with its default graphics driver.
  const Environment no_display = {{"WINEPREFIX", (root_ / "no-display").string()},
                                  {"DISPLAY", ""},
                                  {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  RunResult check = Run(no_display, {"--check"});
  RunResult run = Run(no_display);
  for (const RunResult* result : {&check, &run}) {
    EXPECT_EQ(result->status, kSoftware) << result->errors;
    EXPECT_NE(result->errors.find("cannot make the hidden window that hears taskkill and the end "
                                  "of the session: "),
              std::string::npos)
        << result->errors;
    EXPECT_NE(result->errors.find(": start it again, or in a session with a desktop"),
              std::string::npos)
        << result->errors;
  }
  EXPECT_EQ(check.output.find("ready"), std::string::npos) << check.output;
  EXPECT_EQ(ReadFile(kTallyFile), "41");
  EXPECT_FALSE(LibraryWasLoaded());
  const std::vector<std::string> wineserver = {
      "env", "WINEPREFIX=" + (root_ / "no-display").string(), "wineserver", "-k"};
  Wait(StartCommand(wineserver));
}

}  // namespace
}  // namespace portpulse::testing
