// --reset, and the reset sent alone: it puts a port left set right, keeps the port for the next
// start when the device does not take it, and ends at its bound when the library hangs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/left_set_fixture.h"
#include "tests/run_expectations.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {

// --check after a kill says the port may be set, sends nothing, and leaves the note for the next
// run; --reset then puts it right alone, counting nothing, and the next run pulses as ever.
TEST_F(LeftSetTest, CheckSaysThePortMayBeSetAndResetPutsItRight) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const long killed = KillAfter({}, {}, "WriteAduDevice", 1, 150);
  const size_t before = DeviceCalls().size();
  RunResult check = Run({}, {"--check"});
  EXPECT_EQ(check.status, kReadyWithWarnings) << check.errors;
  EXPECT_NE(
      check.output.find("warning: port \"" + port() + "\" may be set: it was left so by process " +
                        std::to_string(killed) + " (a run)"),
      std::string::npos)
      << check.output;
  EXPECT_EQ(DeviceCalls().size(), before) << "the check sent something";
  // Asked again, it says the same: it left the note as it was.
  EXPECT_NE(Run({}, {"--check"}).output.find("may be set"), std::string::npos);

  // The tally file plays no part in a reset.
  std::filesystem::remove(ProgramFile(kTallyFile));
  RunResult reset;
  std::vector<DeviceCall> own = RunAlone(reset, {}, {"--reset"});
  EXPECT_EQ(reset.status, kOk) << reset.errors;
  EXPECT_NE(reset.output.find("port \"" + port() + "\" reset: \"" + ResetCommand() +
                              "\" sent; it had been left set by process " + std::to_string(killed)),
            std::string::npos)
      << reset.output;
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[0].name, "OpenAduDevice");
  EXPECT_TRUE(IsWriteOf(own[1], ResetCommand()));
  EXPECT_EQ(own[2].name, "CloseAduDevice");
  EXPECT_FALSE(std::filesystem::exists(ProgramFile(kTallyFile)));
  EXPECT_EQ(Run({}, {"--check"}).output.find("may be set"), std::string::npos);

  // With nothing left set it still sends the reset, which is always safe.
  EXPECT_EQ(RunAlone(reset, {}, {"--reset"}).size(), 3u);
  EXPECT_EQ(reset.status, kOk) << reset.errors;
  EXPECT_NE(reset.output.find("sent; nothing was known to be left set"), std::string::npos)
      << reset.output;

  WriteFile(kTallyFile, "42");
  RunResult run;
  ExpectPulse(RunAlone(run), SetCommand(), ResetCommand());
  ExpectSilentSuccess(run);
  ExpectNeverASetOnASetPortAndLowAtTheEnd(DeviceCalls());
}

// A reset that the device does not take puts nothing right: the run that tried it sends nothing
// more and ends as a failed reset would, --reset ends with the device's status, and the note
// stays for the next start.
TEST_F(LeftSetTest, ResetThatTheDeviceDoesNotTakeKeepsThePortForTheNextStart) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const long killed = KillAfter({}, {}, "WriteAduDevice", 1, 150);
  const Environment failing = {{"ADUHID_FAIL_WRITE", "1"}};

  RunResult run;
  std::vector<DeviceCall> own = RunAlone(run, failing);
  EXPECT_EQ(run.status, kDeviceFailed) << run.errors;
  EXPECT_NE(run.errors.find("portpulse: the device did not take \"" + ResetCommand() + "\""),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find(LeftBy(killed)), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("and may still be set: nothing more was sent"), std::string::npos)
      << run.errors;
  ASSERT_EQ(own.size(), 3u) << "more than open, reset, close";
  EXPECT_TRUE(IsWriteOf(own[1], ResetCommand()));
  EXPECT_EQ(own[2].name, "CloseAduDevice");
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n") << "a run counts before the device is opened";

  RunResult reset = Run(failing, {"--reset"});
  EXPECT_EQ(reset.status, kDeviceFailed) << reset.errors;
  EXPECT_NE(reset.errors.find("the port may still be set (it had been left set by process " +
                              std::to_string(killed)),
            std::string::npos)
      << reset.errors;

  // The next start that the device obeys puts it right.
  RunResult next;
  ExpectResetFirstThenPulse(RunAlone(next), SetCommand(), ResetCommand());
  EXPECT_EQ(next.status, kOk) << next.errors;
  EXPECT_NE(next.errors.find(WarningFor(killed)), std::string::npos) << next.errors;
  ExpectNeverASetOnASetPortAndLowAtTheEnd(DeviceCalls());
}

// A device library that does not return from the open or the reset of a reset alone (--reset, or
// a run's putting right a port left set) ends it at the bound, and leaves the port as it may be:
// the report says so and names --reset.
TEST_F(LeftSetTest, HungResetAloneEndsAtItsBoundAndNamesReset) {
  WritePort();
  WriteFile(kTallyFile, "41");
  KillAfter({}, {}, "WriteAduDevice", 1, 150);
  struct Case {
    const char* hang;
    std::vector<std::string> args;
    std::string report;
  };
  const std::string may_be_set =
      "the port may still be set: the next run resets it first, and 'portpulse --reset' resets it "
      "now";
  const Case cases[] = {
      {"open", {"--reset"}, "OpenAduDevice within 10 s; nothing was sent, and " + may_be_set},
      {"open", {}, "OpenAduDevice within 10 s; nothing was sent, and " + may_be_set},
      {"reset",
       {"--reset"},
       "WriteAduDevice(\"" + ResetCommand() + "\") within 10 s; " + may_be_set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hang) + (c.args.empty() ? ", a run" : ", --reset"));
    RunResult hung = Run({{"ADUHID_HANG", c.hang}}, c.args);
    EXPECT_EQ(hung.status, kDeviceHung) << hung.errors;
    EXPECT_NE(hung.errors.find("did not return from " + c.report), std::string::npos)
        << hung.errors;
  }
}

}  // namespace
}  // namespace portpulse::testing
