// The port turn's word for a set in flight, and what an older run, which knows only stamps, makes
// of it.

#include <gtest/gtest.h>

#include <optional>

#include "common/report_text.h"
#include "device/port_turn.h"
#include "os/os_error.h"

namespace portpulse {
namespace {

constexpr WallMs kJan2027 = 1'798'977'302'120;  // 2027-01-03 09:15:02.120 UTC

TEST(LeftSetWordTest, KeepsWhatFitsAndIsNeverAMoment) {
  struct Case {
    const char* name;
    LeftSet set;
    LeftSet read;  // what the next run finds
  };
  const Case cases[] = {
      {"Run", {4711, kJan2027, false}, {4711, kJan2027, false}},
      {"TestPulse", {4194303, kJan2027, true}, {4194303, kJan2027, true}},
      {"IdTooLarge", {4194304, kJan2027, false}, {0, kJan2027, false}},
      {"ClockBefore2024", {4711, 1'000'000'000'000, false}, {4711, 0, false}},
      {"NothingKnown", {0, 0, false}, {0, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t word = LeftSetWord(c.set);
    // A run that knows only stamps takes a word below 0 for no stamp: it neither waits nor refuses.
    EXPECT_LT(word, 0);
    std::optional<LeftSet> read = LeftSetOfWord(word);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->pid, c.read.pid);
    EXPECT_EQ(read->set_at, c.read.set_at);
    EXPECT_EQ(read->test_pulse, c.read.test_pulse);
  }
  // A stamp (a moment, or none yet) is no set in flight: the turn files of older runs stay valid.
  for (int64_t stamp : {int64_t{0}, int64_t{1}, kJan2027 * 1'000'000, INT64_MAX}) {
    EXPECT_FALSE(LeftSetOfWord(stamp).has_value()) << stamp;
  }
}

// A failure the system gave no code for is still a failure, and is named without a reason, never
// as "Success".
TEST(WithOsReasonTest, NamesNoReasonForACodeOfZero) {
  const OsError no_code(0, "CreateWindowExW");
  EXPECT_TRUE(no_code.failed());
  EXPECT_EQ(WithOsReason("creating it failed", no_code), "creating it failed");
  EXPECT_EQ(GivenReason(OsErrorText(no_code)), "the system gave no reason");
  EXPECT_FALSE(OsError::FromCode(0, "pthread_create").failed());
  EXPECT_EQ(WithOsReason("loading it failed", OsError::InWords("no such file", "x")),
            "loading it failed: no such file");
  EXPECT_NE(WithOsReason("opening it failed", OsError(2, "x")), "opening it failed");
}

}  // namespace
}  // namespace portpulse
