// What a run does when the device library fails: a call that fails, an open that finds no device,
// a crash, a call that never returns.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/run_expectations.h"
#include "tests/run_fixture.h"
#include "tests/windows_run_fixture.h"

namespace portpulse::testing {
namespace {

// The report on an open that gave `handle`: no device, and what to look at.
std::string NoDevice(const std::string& handle) {
  return "found no device: OpenAduDevice gave " + handle +
         " (no device); check that the device is plugged in and powered and that no other program "
         "holds it open; nothing reached a device";
}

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

TEST_F(WindowsRunTest, DeviceLibraryRunsWithoutErrorDialogs) {
  WritePort();
  WriteFile(kTallyFile, "41");
  EXPECT_EQ(Run().status, kOk);
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_FALSE(calls.empty());
  const unsigned mode = std::stoul(calls[0].args.at("errormode"));
  EXPECT_NE(mode & 0x1, 0u) << "SEM_FAILCRITICALERRORS is not set";
  EXPECT_NE(mode & 0x2, 0u) << "SEM_NOGPFAULTERRORBOX is not set";
}

}  // namespace
}  // namespace portpulse::testing
