// The whole run, end to end, against the built program and the stand-in device library.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_expectations.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {

// The longest first line a data file may have.
constexpr size_t kMostLine = 64 * 1024;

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

// The report on an open that gave `handle`: no device, and what to look at.
std::string NoDevice(const std::string& handle) {
  return "found no device: OpenAduDevice gave " + handle +
         " (no device); check that the device is plugged in and powered and that no other program "
         "holds it open; nothing reached a device";
}

// What a report adds when the reset was not taken either: the port is as it may be, set.
const std::string kMayStillBeSet =
    "; nor did it take \"rk1\"; port \"1\" may still be set: the next run resets it first, and "
    "'portpulse --reset' resets it now";

struct DeviceFailureCase : NamedCase {
  Environment device;
  std::string handle;        // as the stand-in journals it; empty: its own valid handle
  std::string write_result;  // what each write gave; empty: each its own
  std::string report;        // the one line of report
  bool may_be_set;           // a device took the set, or may have: the next run resets it first
};

class DeviceFailureTest : public RunTest,
                          public ::testing::WithParamInterface<DeviceFailureCase> {};

// The run goes on as if all were well, and only its end says that no pulse happened; its record
// shows a pulse only where a device was there to take one, and the next run resets the port first
// only where a device may have been left set.
TEST_P(DeviceFailureTest, RunGoesOnThenFailsWithItsOwnStatus) {
  const DeviceFailureCase& c = GetParam();
  WritePort();
  WriteFile(kTallyFile, "41");
  WriteFile(kRunLog, "");
  RunResult result = Run(c.device);
  EXPECT_EQ(result.status, kDeviceFailed) << result.errors;
  const std::string report = ForPort(c.report);
  size_t at = result.errors.find("portpulse: " + report);
  ASSERT_NE(at, std::string::npos) << result.errors;
  EXPECT_NE(std::string("\r\n").find(result.errors[at + 11 + report.size()]), std::string::npos)
      << result.errors;
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
  std::vector<DeviceCall> calls = DeviceCalls();
  ExpectPulse(calls, SetCommand(), ResetCommand(), c.handle);
  ASSERT_EQ(calls.size(), 4u);
  if (!c.write_result.empty()) {
    EXPECT_EQ(calls[1].args.at("result"), c.write_result);
    EXPECT_EQ(calls[2].args.at("result"), c.write_result);
  }
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  const std::vector<std::vector<std::string>> records = RunRecords(ReadFile(kRunLog));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][4] == "-", c.handle != "") << records[0][4];

  std::filesystem::remove(journal_);
  RunResult next = Run();
  EXPECT_EQ(next.status, kOk) << next.errors;
  calls = DeviceCalls();
  ASSERT_EQ(calls.size(), c.may_be_set ? 5u : 4u);
  EXPECT_EQ(calls[1].args.at("bytes"), Hex(c.may_be_set ? ResetCommand() : SetCommand()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceFailureTest,
    ::testing::Values(
        DeviceFailureCase{
            "OpenGivesMinusOne", {{"ADUHID_FAIL_OPEN", "1"}}, "-1", "0", NoDevice("-1"), false},
        DeviceFailureCase{
            "OpenGivesZero", {{"ADUHID_OPEN_RESULT", "0"}}, "0", "0", NoDevice("0"), false},
        DeviceFailureCase{
            "WritesFail",
            {{"ADUHID_FAIL_WRITE", "1"}},
            "",
            "0",
            "the device did not take \"sk1\": WriteAduDevice gave 0 and wrote nothing" +
                kMayStillBeSet,
            true},
        DeviceFailureCase{
            "ResetRefused",
            {{"ADUHID_FAIL_RESET", "1"}},
            "",
            "",
            "the device did not take \"rk1\": WriteAduDevice gave 0 and wrote nothing; port \"1\" "
            "may still be set: the next run resets it first, and 'portpulse --reset' resets it now",
            true}),
    CaseName{});

// A 64-bit library that returns a 32-bit -1 leaves the upper half of the handle undefined: a handle
// whose low 32 bits are -1 is no device, whatever its upper half.
TEST_F(RunTest, HandleWhoseLowHalfIsMinusOneIsNoDevice) {
  WritePort();
  WriteFile(kTallyFile, "41");
  RunResult result = Run({{"ADUHID_OPEN_RESULT", std::to_string(0x1'ffff'ffffLL)}});
  EXPECT_EQ(result.status, kDeviceFailed) << result.errors;
  EXPECT_NE(result.errors.find("OpenAduDevice gave "), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(" (no device)"), std::string::npos) << result.errors;
  for (const DeviceCall& call : DeviceCalls()) {
    if (call.name == "WriteAduDevice") {
      EXPECT_EQ(call.args.at("result"), "0") << "the device took it";
    }
  }
}

TEST_F(RunTest, CrashInTheDeviceLibraryEndsTheRunByItself) {
  WritePort();
  WriteFile(kTallyFile, "41");
  RunResult result = Run({{"ADUHID_CRASH_WRITE", "1"}});
  if (target_.windows() || target_.Setting("sanitized") == "1") {
    // (A sanitizer reports the fault itself and ends the run with a status of its own.)
    EXPECT_NE(result.status, kOk) << result.errors;
  } else {
    EXPECT_EQ(result.signal, SIGSEGV) << result.status << " " << result.errors;
  }
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "OpenAduDevice");
}

// A device library that never returns from a call: the run ends by itself, about 10 s after the
// call began, saying which call and what that leaves of the pulse.
struct HungCallCase : NamedCase {
  const char* hang;  // the stand-in's ADUHID_HANG
  std::string report;
  size_t calls;  // journalled, the hung one included
};

class HungCallTest : public RunTest, public ::testing::WithParamInterface<HungCallCase> {};

TEST_P(HungCallTest, EndsTheRunWithItsOwnStatus) {
  const HungCallCase& c = GetParam();
  WritePort();
  WriteFile(kTallyFile, "41");
  WriteFile(kRunLog, "");
  RunResult result = Run({{"ADUHID_HANG", c.hang}});
  EXPECT_EQ(result.status, kDeviceHung) << result.errors;
  const std::string report =
      "portpulse: the device library did not return from " + ForPort(c.report);
  EXPECT_NE(result.errors.find(report), std::string::npos) << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  std::vector<DeviceCall> calls = DeviceCalls();
  EXPECT_EQ(calls.size(), c.calls);
  // The run ends from the thread that watched the call; it leaves its record all the same.
  std::vector<std::vector<std::string>> records = RunRecords(ReadFile(kRunLog));
  ASSERT_EQ(records.size(), 1u) << ReadFile(kRunLog);
  EXPECT_EQ(records[0][1], "79");
  EXPECT_EQ(records[0][3], "41 -> 42");
  // The pulse's length once the reset went out, whatever hung after it.
  EXPECT_EQ(records[0][4] == "-", c.calls < 4) << records[0][4];
  EXPECT_EQ(records[0][5].rfind(report, 0), 0u) << records[0][5];
}

INSTANTIATE_TEST_SUITE_P(
    EveryCall, HungCallTest,
    ::testing::Values(
        HungCallCase{"Open", "open", "OpenAduDevice within 10 s; nothing was sent", 1},
        HungCallCase{
            "Set", "set",
            "WriteAduDevice(\"sk1\") within 10 s; the port may be set: the next run resets "
            "it first, and 'portpulse --reset' resets it now",
            2},
        HungCallCase{"Reset", "reset",
                     "WriteAduDevice(\"rk1\") within 10 s; the port may still be set: the next run "
                     "resets it first, and 'portpulse --reset' resets it now",
                     3},
        HungCallCase{"Close", "close", "CloseAduDevice within 10 s; the reset command was sent",
                     4}),
    CaseName{});

TEST_F(RunTest, MissingLibraryFailsAtOpenAfterCounting) {
  std::filesystem::remove(ProgramFile(target_.library.filename().string()));
  WritePort();
  WriteFile(kTallyFile, "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable);
  EXPECT_NE(result.errors.find("portpulse: cannot load device library"), std::string::npos)
      << result.errors;
  // It names each folder it looked in, the program's own first.
  EXPECT_NE(
      result.errors.find("; looked in \"" + target_.HostPath(dir_) + "\" (beside the program)"),
      std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  EXPECT_FALSE(LibraryWasLoaded());
}

TEST_F(RunTest, MissingEntryPointFailsAtItsFirstCall) {
  UseLibrary(target_.library_no_write);
  WritePort();
  WriteFile(kTallyFile, "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable);
  EXPECT_NE(result.errors.find("portpulse: cannot find WriteAduDevice in device library"),
            std::string::npos)
      << result.errors;
  // The device opened just before is closed all the same.
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "OpenAduDevice");
  EXPECT_EQ(calls[1].name, "CloseAduDevice");
  EXPECT_EQ(calls[1].args.at("handle"), target_.handle);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

struct DataErrorCase : NamedCase {
  std::optional<std::string> port;   // nothing: no such file
  std::optional<std::string> tally;  // nothing: no such file
  int status;
  std::string message;  // part of the one line of report
};

class DataErrorTest : public RunTest, public ::testing::WithParamInterface<DataErrorCase> {};

TEST_P(DataErrorTest, EndsRunLeavingTallyAndDeviceAlone) {
  const DataErrorCase& c = GetParam();
  if (c.port) WriteFile(kPortFile, *c.port);
  if (c.tally) WriteFile(kTallyFile, *c.tally);
  RunResult result = Run();
  EXPECT_EQ(result.status, c.status);
  EXPECT_NE(result.errors.find("portpulse: cannot "), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  EXPECT_LT(result.errors.size(), 400u) << "the report quotes too much";
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
  if (c.tally) {
    EXPECT_EQ(ReadFile(kTallyFile), *c.tally);
  } else {
    EXPECT_FALSE(std::filesystem::exists(ProgramFile(kTallyFile)));
  }
  EXPECT_FALSE(LibraryWasLoaded());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DataErrorTest,
    ::testing::Values(
        DataErrorCase{"PortFileMissing", std::nullopt, "41", 66, "Port Number.txt\": "},
        DataErrorCase{"PortFileEmpty", "", "41", 66, "Port Number.txt\": the file is empty"},
        DataErrorCase{"TallyFileMissing", "1", std::nullopt, 66, "Drovik Tally.txt\": "},
        DataErrorCase{"TallyFileEmpty", "1", "", 66, "Drovik Tally.txt\": the file is empty"},
        DataErrorCase{"TallyNotANumber", "1", " 4x\r\n", 65, "first line \" 4x\" is not a number"},
        DataErrorCase{"TallyFirstLineEmpty", "1", "\r\n41\r\n", 65,
                      "first line \"\" is not a number"},
        DataErrorCase{"TallyInfinity", "1", "inf", 65, "is not a number"},
        // One more would be the same double, or the value read was already rounded down.
        DataErrorCase{"TallyAtTheLastExactCount", "1", " 9007199254740992 \r\n", 65,
                      "the tally \" 9007199254740992 \" is 2^53 (9007199254740992) or more"},
        DataErrorCase{"TallyPastTheLastExactCount", "1", "9007199254740993", 65,
                      "is 2^53 (9007199254740992) or more"},
        DataErrorCase{"TallyAtTheLastNegativeCount", "1", "-9007199254740992", 65,
                      "is -2^53 (-9007199254740992) or less: there a count cannot go up by exactly "
                      "one; the tally is unchanged"},
        DataErrorCase{"TallyHex", "1", "0x10", 65, "is not a number"},
        DataErrorCase{"TallyBytesOfTheCodePageEscaped", "1", "caf\xe9", 65,
                      "first line \"caf\\xe9\" is not a number"},
        DataErrorCase{"PortLineTooLong", std::string(kMostLine + 1, '7'), "41", 65,
                      "the first line is longer than 65536 bytes"},
        DataErrorCase{"PortLineTooLongAfterAByteOrderMark",
                      "\xef\xbb\xbf" + std::string(kMostLine + 1, '7') + "\r\n", "41", 65,
                      "the first line is longer than 65536 bytes"},
        DataErrorCase{"TallyLineTooLong", "1", std::string(4 << 20, '7'), 65,
                      "the first line is longer than 65536 bytes"},
        DataErrorCase{"PortFileUtf16", "\xff\xfe" + std::string("1\0\r\0\n\0", 6), "41", 65,
                      "is UTF-16 text; save it as ANSI or UTF-8"},
        DataErrorCase{"TallyFileUtf16", "1",
                      "\xfe\xff" + std::string("\0"
                                               "4\0"
                                               "1",
                                               4),
                      65, "is UTF-16 text; save it as ANSI or UTF-8"}),
    CaseName{});

// A directory where a data file should be is named as such, not as a matter of access rights.
TEST_F(RunTest, DirectoryInPlaceOfADataFileIsAClearError) {
  for (const char* name : {kPortFile, kTallyFile}) {
    SCOPED_TRACE(name);
    WritePort();
    WriteFile(kTallyFile, "41");
    std::filesystem::remove(ProgramFile(name));
    std::filesystem::create_directory(ProgramFile(name));
    RunResult result = Run();
    EXPECT_EQ(result.status, kNoInput);
    EXPECT_NE(result.errors.find("not a regular file"), std::string::npos) << result.errors;
    EXPECT_FALSE(LibraryWasLoaded());
    std::filesystem::remove(ProgramFile(name));
  }
}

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

// A missing tally is never made: the report says what the file must hold.
TEST_F(RunTest, MissingTallySaysWhatTheFileMustHold) {
  WritePort();
  for (const char* args : {"", "--check"}) {
    RunResult result = args[0] ? Run({}, {args}) : Run();
    EXPECT_EQ(result.status, kNoInput) << result.errors;
    EXPECT_NE(result.errors.find("Drovik Tally.txt\": "), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("; the tally file must exist and hold the count so far on its "
                                 "first line (for example 0)"),
              std::string::npos)
        << result.errors;
  }
  EXPECT_FALSE(std::filesystem::exists(ProgramFile(kTallyFile)));
  EXPECT_FALSE(LibraryWasLoaded());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckFailureTest,
    ::testing::Values(CheckFailureCase{{"PortFileMissing"}, std::nullopt, "41", true, kNoInput},
                      CheckFailureCase{{"TallyNotANumber"}, "1", "4x", true, kDataError},
                      CheckFailureCase{
                          {"TallyTooLarge"}, "1", "9007199254740992", true, kDataError},
                      CheckFailureCase{{"LibraryMissing"}, "1", "41", false, kUnavailable}),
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

// A record of every run, kept only by whoever makes its file: each run, counted or a test pulse,
// failed or not, adds one line.
TEST_F(RunTest, RunRecordIsKeptOnlyWhereItsFileExists) {
  WritePort();
  WriteFile(kTallyFile, "41");
  ExpectSilentSuccess(Run());
  EXPECT_FALSE(std::filesystem::exists(ProgramFile(kRunLog))) << "a record nobody asked for";

  WriteFile(kRunLog, "");
  ExpectSilentSuccess(Run());
  EXPECT_EQ(Run({}, {"--test-pulse"}).status, kOk);
  WriteFile(kTallyFile, "4x");
  RunResult failed = Run();
  EXPECT_EQ(failed.status, kDataError);
  EXPECT_EQ(Run({}, {"--check"}).status, kDataError);  // a check is no run: it records nothing

  const std::string log = ReadFile(kRunLog);
  const std::string end = target_.windows() ? "\r\n" : "\n";
  EXPECT_EQ(log.rfind(kRunLogHeader + end, 0), 0u) << log;
  std::vector<std::vector<std::string>> records = RunRecords(log);
  ASSERT_EQ(records.size(), 3u) << log;
  const std::regex iso_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  for (const std::vector<std::string>& record : records) {
    EXPECT_TRUE(std::regex_match(record[0], iso_time)) << record[0];
    EXPECT_EQ(record[2], "\"" + port() + "\"");
  }
  EXPECT_EQ(records[0][1], "0");
  EXPECT_EQ(records[0][3], "42 -> 43");
  EXPECT_EQ(records[0][5], "-");
  EXPECT_EQ(records[1][1], "0");
  EXPECT_EQ(records[1][3], "unchanged");
  EXPECT_EQ(records[1][5], "-");
  for (int i : {0, 1}) {
    const double pulse_ms = std::stod(records[i][4]);
    EXPECT_GE(pulse_ms, 300.0) << records[i][4];
    EXPECT_LT(pulse_ms, 400.0) << records[i][4];
  }
  EXPECT_EQ(records[2][1], "65");
  EXPECT_EQ(records[2][3], "unchanged");
  EXPECT_EQ(records[2][4], "-");
  EXPECT_NE(failed.errors.find(records[2][5]), std::string::npos) << records[2][5];
  EXPECT_EQ(records[2][5].rfind("portpulse: cannot read \"", 0), 0u) << records[2][5];
}

TEST_F(RunTest, RunRecordPastOneMebibyteBeginsAnew) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const std::string full(1024 * 1024, 'x');
  WriteFile(kRunLog, full);
  ExpectSilentSuccess(Run());
  EXPECT_EQ(ReadFile(std::string(kRunLog) + ".1"), full);
  std::vector<std::vector<std::string>> records = RunRecords(ReadFile(kRunLog));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][3], "41 -> 42");
}

// A full record that cannot be begun anew is a warning: the run pulsed and counted, says so, and
// its line goes at the end of the full record rather than nowhere; --check says so beforehand.
TEST_F(RunTest, RunRecordThatCannotBeBegunAnewIsAWarning) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const std::string full(1024 * 1024, 'x');
  WriteFile(kRunLog, full);
  // Where the full log's lines would go lies a folder.
  std::filesystem::create_directories(ProgramFile(std::string(kRunLog) + ".1") / "kept");
  const std::string cannot =
      "cannot write \"" + target_.HostPath(ProgramFile(std::string(kRunLog) + ".1")) + "\": ";
  RunResult check = Run({}, {"--check"});
  EXPECT_EQ(check.status, kReadyWithWarnings) << check.errors;
  EXPECT_NE(check.output.find("warning: once the record is full (1 MiB) this account cannot "
                              "begin it anew: " +
                              cannot),
            std::string::npos)
      << check.output;
  RunResult result = Run();
  EXPECT_EQ(result.status, kOk) << result.errors;
  EXPECT_NE(result.errors.find("portpulse: warning: the record is full and cannot be begun anew: " +
                               cannot),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("; this run's line is at the end of the full record, and its status "
                               "is its own"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  EXPECT_EQ(DeviceCalls().size(), 4u);
  const std::string log = ReadFile(kRunLog);
  EXPECT_EQ(log.substr(0, full.size()), full);
  EXPECT_NE(log.find("41 -> 42", full.size()), std::string::npos);
}

TEST_F(RunTest, TestPulsesAndRunsTakeTurns) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int run = Start();
  ASSERT_TRUE(AwaitHeldTurn()) << "the first run's set never came";
  int test = Start({}, {"--test-pulse"});
  ExpectSilentSuccess(Wait(run));
  EXPECT_EQ(Wait(test).status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  ExpectDistinctPulses(pulses);
}

TEST_F(RunTest, RunsStartedTogetherOnOnePortEachMakeTheirOwnPulse) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int first = Start();
  ASSERT_TRUE(AwaitHeldTurn()) << "the first run's set never came";
  int second = Start();
  ExpectSilentSuccess(Wait(first));
  ExpectSilentSuccess(Wait(second));
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  ExpectDistinctPulses(pulses);
}

TEST_F(RunTest, RunsOneAfterAnotherLeaveThePortLowForAPulse) {
  WritePort();
  WriteFile(kTallyFile, "0");
  for (int i = 0; i < 3; ++i) ExpectSilentSuccess(Run());
  EXPECT_EQ(ReadFile(kTallyFile), " 3 \r\n");
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 3u);
  ExpectDistinctPulses(pulses);
}

TEST_F(RunTest, RunsOnOtherPortsDoNotWait) {
  WritePort();
  WriteFile(kTallyFile, "41");
  // A second installation beside the first, pulsing the next port.
  const std::filesystem::path first_dir = dir_;
  const std::filesystem::path other = root_ / "other";
  std::filesystem::create_directories(other);
  for (const auto& name : {target_.program.filename(), target_.library.filename()}) {
    std::filesystem::copy_file(dir_ / name, other / name);
  }
  dir_ = other;
  WriteFile(kPortFile, OtherPort());
  WriteFile(kTallyFile, "7");
  dir_ = first_dir;
  // The first run holds its port's turn through an open of three seconds.
  int first = Start({{"ADUHID_OPEN_DELAY_MS", "3000"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
  dir_ = other;
  int second = Start();
  dir_ = first_dir;
  ExpectSilentSuccess(Wait(first));
  ExpectSilentSuccess(Wait(second));
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  // The second port's whole pulse came while the first run was still opening the device.
  EXPECT_LT(pulses[0].reset_ns, pulses[1].set_ns);
  int64_t first_open = -1;
  for (const DeviceCall& call : DeviceCalls()) {
    if (call.name == "OpenAduDevice" && call.pid == pulses[1].pid) first_open = call.time_ns;
  }
  EXPECT_GT(first_open, pulses[0].reset_ns) << "the second port waited for the first";
}

// The port's low time counts from when the reset call came back, not from when it went out: a
// library slow to return from the reset must not shorten the next run's wait.
TEST_F(RunTest, LowTimeCountsFromTheResetsReturn) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int first = Start({{"ADUHID_RESET_DELAY_MS", "250"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
  int second = Start();
  ExpectSilentSuccess(Wait(first));
  ExpectSilentSuccess(Wait(second));
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_GE(pulses[1].set_ns - pulses[0].reset_ns, 250'000'000 + kPulseNs)
      << "the next set came sooner than a pulse after the reset call returned";
}

// A port written as a number with blanks or leading zeros around it is that number: " 09 " and
// "9" take turns.
TEST_F(RunTest, PortsThatAreOneNumberTakeTurns) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int first = Start();
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
  WriteFile(kPortFile, " 0" + port() + "\t\r\n");
  int second = Start();
  ExpectSilentSuccess(Wait(first));
  ExpectSilentSuccess(Wait(second));
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  ExpectDistinctPulses(pulses);
}

TEST_F(RunTest, TurnOfARunThatWasKilledPassesOnAtOnce) {
  WritePort();
  WriteFile(kTallyFile, "41");
  // Killed before its set, so that nothing is left to put right (run_left_set_test.cpp).
  int holder = Start({{"ADUHID_HANG", "open"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "OpenAduDevice"; }));
  kill(-holder, SIGKILL);
  Wait(holder);
  std::filesystem::remove(journal_);
  auto started = std::chrono::steady_clock::now();
  ExpectSilentSuccess(Run());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "the next run waited for a turn that nobody held";
  ExpectPulse(DeviceCalls(), SetCommand(), ResetCommand());
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

// The stamp of the port's last reset is trusted no further than one pulse: one that lies ahead
// of now (a clock set back; on Windows, a file from before a restart) holds the next run for at
// most a pulse, and never lets it set sooner than a pulse after the reset it has seen.
TEST_F(RunTest, StampAheadOfNowHoldsTheRunForOnePulseAtMost) {
  WritePort();
  WriteFile(kTallyFile, "41");
  ExpectSilentSuccess(Run());  // the turn's file is made by a run
  const std::filesystem::path turn = TurnFile();
  ASSERT_TRUE(std::filesystem::exists(turn)) << turn;
  // An hour ahead of any clock a stamp is kept on here (the wall clock's ns since 1970, or the
  // performance counter's since the machine started).
  int64_t ahead = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                      .count();
  {
    std::ofstream file(turn, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(&ahead), sizeof ahead);
  }
  std::filesystem::remove(journal_);
  auto started = std::chrono::steady_clock::now();
  ExpectSilentSuccess(Run());
  // Far short of the hour (a loaded machine can take half a minute to start a run under wine).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(2))
      << "the run waited out a stamp from the future";
  ExpectPulse(DeviceCalls(), SetCommand(), ResetCommand());
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

TEST_F(RunTest, TurnThatDoesNotComeEndsTheRunWithNothingChanged) {
  WritePort();
  WriteFile(kTallyFile, "41");
  // Holds the port's turn for longer than a run waits for it: a slow open, then a set that hangs.
  int holder = Start({{"ADUHID_OPEN_DELAY_MS", "9000"}, {"ADUHID_HANG", "set"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
  const long holder_pid = Journal().at(0).pid;
  RunResult waiting = Run();
  EXPECT_EQ(waiting.status, kBusy) << waiting.errors;
  EXPECT_NE(waiting.errors.find("portpulse: cannot take the turn of port \"" + port() +
                                "\": other runs are pulsing it"),
            std::string::npos)
      << waiting.errors;
  EXPECT_NE(waiting.errors.find("within 10 s; the tally is unchanged and nothing was sent"),
            std::string::npos)
      << waiting.errors;
  // Named by its file, since what holds it may be no run.
  EXPECT_NE(waiting.errors.find("(its lock file \""), std::string::npos) << waiting.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n") << "only the holder counted";
  for (const DeviceCall& call : Journal()) EXPECT_EQ(call.pid, holder_pid) << call.name;
  // The check says the turn is held, rather than that it can be taken.
  RunResult check = Run({}, {"--check"});
  EXPECT_EQ(check.status, kOk) << check.errors;
  EXPECT_NE(check.output.find("\": held now"), std::string::npos) << check.output;
  kill(-holder, SIGKILL);
  Wait(holder);
}

// Many starts on one port at once: each run that counted made a whole pulse of its own, each that
// did not changed nothing, and every one ended within about the bound and a pulse.
TEST_F(RunTest, ManyRunsStartedTogetherEachPulseOrChangeNothing) {
  WritePort();
  WriteFile(kTallyFile, "100");
  const int runs = target_.windows() ? 12 : 200;
  auto started = std::chrono::steady_clock::now();
  std::vector<RunResult> results = RunMany(runs);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  int counted = 0;
  for (const RunResult& result : results) {
    if (result.status == kOk) {
      ExpectSilentSuccess(result);
      ++counted;
    } else {
      EXPECT_EQ(result.status, kBusy) << result.errors;
      EXPECT_NE(result.errors.find("other runs are pulsing it"), std::string::npos)
          << result.errors;
    }
  }
  EXPECT_GT(counted, 1);
  EXPECT_EQ(ReadFile(kTallyFile), " " + std::to_string(100 + counted) + " \r\n");
  // Only the runs that counted touched the device, each with its own whole pulse.
  std::map<long, std::vector<DeviceCall>> by_run;
  for (DeviceCall& call : DeviceCalls()) by_run[call.pid].push_back(std::move(call));
  EXPECT_EQ(by_run.size(), static_cast<size_t>(counted));
  for (const auto& [pid, calls] : by_run) {
    SCOPED_TRACE("run " + std::to_string(pid));
    ExpectPulse(calls, SetCommand(), ResetCommand());
  }
  ExpectDistinctPulses(Pulses(DeviceCalls()));
}

}  // namespace
}  // namespace portpulse::testing
