// What each argument does that is not --check or --reset: the answers that change nothing, and the
// test pulse, which is a run's pulse that counts nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/run_expectations.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {

// Asking the program about itself never moves the relay: with any argument it answers, makes no
// pulse and changes nothing.
struct ArgumentCase : NamedCase {
  std::vector<std::string> args;
  int status;
  std::string output;  // the start of standard output; empty: nothing is written there
  std::string errors;  // part of standard error
};

class ArgumentTest : public RunTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTest, AnswersAndChangesNothing) {
  const ArgumentCase& c = GetParam();
  WritePort();
  WriteFile(kTallyFile, "41");
  RunResult result = Run({}, c.args);
  EXPECT_EQ(result.status, c.status) << result.errors;
  if (c.output.empty()) {
    EXPECT_EQ(result.output, "");
  } else {
    // --version's first line is the name and the version alone, as GNU tools have it.
    const std::string line_end = target_.windows() ? "\r\n" : "\n";
    const std::string expected =
        c.output == "version" ? "portpulse " + target_.Setting("version") + line_end : c.output;
    EXPECT_EQ(result.output.rfind(expected, 0), 0u) << result.output;
    if (c.output == "version") {
      EXPECT_NE(result.output.find("MIT License"), std::string::npos) << result.output;
    }
  }
  EXPECT_NE(result.errors.find(c.errors), std::string::npos) << result.errors;
  if (c.status == kUsage) {
    EXPECT_NE(result.errors.find("usage: portpulse [--check | --test-pulse"), std::string::npos)
        << result.errors;
  }
  EXPECT_EQ(ReadFile(kTallyFile), "41");
  EXPECT_FALSE(LibraryWasLoaded());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentTest,
    ::testing::Values(
        ArgumentCase{{"Help"}, {"--help"}, 0, "Usage: portpulse [--check", ""},
        ArgumentCase{{"ShortHelp"}, {"-h"}, 0, "Usage: portpulse [--check", ""},
        ArgumentCase{{"WindowsHelp"}, {"/?"}, 0, "Usage: portpulse [--check", ""},
        ArgumentCase{{"Version"}, {"--version"}, 0, "version", ""},
        ArgumentCase{{"Unknown"},
                     {"--pulse"},
                     64,
                     "",
                     "portpulse: unknown argument \"--pulse\"; try 'portpulse "
                     "--help'"},
        ArgumentCase{{"Empty"}, {""}, 64, "", "portpulse: unknown argument \"\";"},
        ArgumentCase{
            {"UnknownSecond"}, {"--check", "--pulse"}, 64, "", "unknown argument \"--pulse\""},
        ArgumentCase{{"TwoArguments"},
                     {"--check", "--help"},
                     64,
                     "",
                     "portpulse: one argument at most, not 2; try 'portpulse "
                     "--help'"}),
    CaseName{});

// A test pulse, for wiring a relay: the whole pulse of a run, and nothing counted.
TEST_F(RunTest, TestPulseMakesARunsPulseAndLeavesTheTallyAsItIs) {
  WritePort();
  WriteFile(kTallyFile, "41\r\n");
  const auto written = std::filesystem::last_write_time(ProgramFile(kTallyFile));
  RunResult result = Run({}, {"--test-pulse"});
  EXPECT_EQ(result.status, kOk) << result.errors;
  EXPECT_EQ(result.errors.find("portpulse:"), std::string::npos) << result.errors;
  EXPECT_NE(result.output.find("test pulse on port \"" + port() + "\": set, then reset 3"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find(" ms later; the tally was not touched"), std::string::npos)
      << result.output;
  ExpectPulse(DeviceCalls(), SetCommand(), ResetCommand());
  EXPECT_EQ(ReadFile(kTallyFile), "41\r\n");
  EXPECT_EQ(std::filesystem::last_write_time(ProgramFile(kTallyFile)), written);

  // Nor does it need a tally at all: the wiring comes before the count.
  std::filesystem::remove(ProgramFile(kTallyFile));
  result = Run({}, {"--test-pulse"});
  EXPECT_EQ(result.status, kOk) << result.errors;
  EXPECT_FALSE(std::filesystem::exists(ProgramFile(kTallyFile)));
}

TEST_F(RunTest, FailedTestPulseEndsAsARunWouldAndSaysNothingWasCounted) {
  WritePort();
  WriteFile(kTallyFile, "41");
  RunResult result = Run({{"ADUHID_FAIL_WRITE", "1"}}, {"--test-pulse"});
  EXPECT_EQ(result.status, kDeviceFailed) << result.errors;
  EXPECT_NE(
      result.errors.find("portpulse: the device did not take \"" + SetCommand() +
                         "\": WriteAduDevice gave 0 and wrote nothing" + ForPort(kMayStillBeSet) +
                         " (a test pulse: the tally was not touched)"),
      std::string::npos)
      << result.errors;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(DeviceCalls().size(), 4u);
  std::filesystem::remove(ProgramFile(target_.library.filename().string()));
  result = Run({}, {"--test-pulse"});
  EXPECT_EQ(result.status, kUnavailable) << result.errors;
  EXPECT_NE(result.errors.find("(a test pulse: the tally was not touched)"), std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), "41");
}

}  // namespace
}  // namespace portpulse::testing
