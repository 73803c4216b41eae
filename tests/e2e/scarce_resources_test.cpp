// Limits and descriptors that the starter leaves scarce: a run pulses or changes nothing, and never
// fails a run that counted.

#include <gtest/gtest.h>

#include "tests/linux_run_fixture.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

// What the run needs of its own (threads, memory) is had before the tally is rewritten: at every
// limit the run either fails with nothing changed, or counts and then fails only for its device
// library's sake (which could not be loaded in what was left), or makes its whole pulse.
// Not registered for a sanitizer's build, whose runtime needs room of its own.
TEST_F(LinuxUnprivilegedTest, TightLimitsNeverFailARunThatCounted) {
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

}  // namespace
}  // namespace portpulse::testing
