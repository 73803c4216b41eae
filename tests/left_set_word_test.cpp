// The port turn's word for a set in flight, and what an older run, which knows only stamps, makes
// of it.

#include <gtest/gtest.h>

#include <optional>

#include "app/left_set.h"
#include "app/run_record.h"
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

// The words are pinned to their documented layout (README.md, A port left set), which runs of other
// versions read: bit 63 a note, bit 62 a test pulse, 22 bits of the process id, 40 bits of ms since
// 2024-01-01 UTC; a stamp with bit 62 alone, 42 bits of wall ms since 1970 plus one, 20 bits of
// monotonic ms.
TEST(LeftSetWordTest, WordsKeepTheirDocumentedLayout) {
  EXPECT_EQ(static_cast<uint64_t>(LeftSetWord({4711, kJan2027, false})),
            uint64_t{0x8012671619153a68});
  EXPECT_EQ(static_cast<uint64_t>(LeftSetWord({4194303, kJan2027, true})),
            uint64_t{0xffffff1619153a68});
  EXPECT_EQ(static_cast<uint64_t>(ResetWord(kJan2027, int64_t{5'000'000} * 1'000'000)),
            uint64_t{0x5a2db672e69c4b40});
  // A set time past the word's 40 bits (2058 on) is not kept as another moment.
  const WallMs kYear2060 = 2'840'140'800'000;
  EXPECT_EQ(LeftSetOfWord(LeftSetWord({4711, kYear2060, false}))->set_at, 0);
}

// What a warning says of the run that left the port set: the moment its note holds, in local time,
// and the process only where it is known.
TEST(LeftSetWordTest, WarningSaysWhenAndWhoAsFarAsKnown) {
  const std::optional<LeftSet> read = LeftSetOfWord(LeftSetWord({4711, kJan2027, false}));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(LeftSetBy(*read),
            "process 4711 (a run), which ended without a reset that the device "
            "took (set at " +
                IsoTimeText(LocalTimeOf(kJan2027)) + ")");
  const std::optional<LeftSet> unknown = LeftSetOfWord(LeftSetWord({0, 0, true}));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(LeftSetBy(*unknown), "a test pulse, which ended without a reset that the device took");
}

// The stamp of the port's last reset against the clocks of the next start: the longer of what the
// wall clock and the monotonic clock say is left of the low, so that neither a wall clock stepped
// between two runs nor a run in another time namespace shortens it.
TEST(ResetWordTest, TheLowIsNeverShortOnEitherClock) {
  constexpr MonotonicNs kLow = 300'000'000;
  constexpr MonotonicNs kMs = 1'000'000;
  constexpr MonotonicNs kUptime = 5'000'000 * kMs;  // 83 minutes
  constexpr WallMs kHour = 3'600'000;
  const int64_t word = ResetWord(kJan2027, kUptime);
  struct Case {
    const char* name;
    int64_t word;
    WallMs wall_now;
    MonotonicNs monotonic_now;
    MonotonicNs least;  // what is left of the low: never less, and at most a millisecond more (the
    MonotonicNs most;   // wall clock is read in whole ones)
  };
  const Case cases[] = {
      {"JustNow", word, kJan2027, kUptime, kLow, kLow},
      {"AThirdOfALowLater", word, kJan2027 + 100, kUptime + 100 * kMs, 200 * kMs, 201 * kMs},
      {"LongAgo", word, kJan2027 + 10 * 60'000, kUptime + 600'000 * kMs, 0, 0},
      {"WallSteppedForwardAnHour", word, kJan2027 + kHour + 2, kUptime + 2 * kMs, 298 * kMs,
       298 * kMs},
      {"WallSteppedForwardThirtyDays", word, kJan2027 + 720 * kHour, kUptime + 2 * kMs, 298 * kMs,
       298 * kMs},
      {"WallSteppedBack", word, kJan2027 - kHour, kUptime + 2 * kMs, kLow, kLow},
      {"InATimeNamespaceAnHourAhead", word, kJan2027 + 2, kUptime + kHour * kMs + 2 * kMs,
       298 * kMs, 299 * kMs},
      {"InATimeNamespaceAnHourBehind", word, kJan2027 + 2, kUptime - kHour * kMs + 2 * kMs,
       298 * kMs, 299 * kMs},
      {"NowBefore1970", word, -kHour, kUptime + 600'000 * kMs, kLow, kLow},
      {"ResetBefore1970", ResetWord(-kHour, kUptime), kJan2027, kUptime + 600'000 * kMs, kLow,
       kLow},
      {"ResetAfter2109", ResetWord(int64_t{1} << 42, kUptime), kJan2027, kUptime + 600'000 * kMs,
       kLow, kLow},
      // Of a run of 1.3.1 or before, on a clock this run does not read: a whole low from now.
      {"OlderRunsStamp", kJan2027 * kMs, kJan2027, kUptime, kLow, kLow},
      {"NothingYet", 0, kJan2027, kUptime, 0, 0},
      {"ASetInFlight", LeftSetWord({4711, kJan2027, false}), kJan2027, kUptime, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MonotonicNs rest = RestOfLow(c.word, c.wall_now, c.monotonic_now, kLow);
    EXPECT_GE(rest, c.least);
    EXPECT_LE(rest, c.most);
  }
  // An older run reads the stamp as nanoseconds on its own clock: a moment after 2100, ahead of
  // now, so it waits a whole low from now; and no run takes it for a set in flight.
  EXPECT_GT(word, int64_t{4'102'444'800'000} * kMs);
  for (const WallMs wall : {kJan2027, -kHour, int64_t{1} << 42, int64_t{0}}) {
    EXPECT_GT(ResetWord(wall, kUptime), 0) << wall;
    EXPECT_FALSE(LeftSetOfWord(ResetWord(wall, kUptime)).has_value()) << wall;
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

// The system's words go into a report line as a clause of it: no full stop of their own, no line
// end (Windows' messages have both). Code 2 is "not found" on both systems.
TEST(WithOsReasonTest, SystemWordsFitInsideALine) {
  const std::string words = OsErrorText(2, "x");
  ASSERT_FALSE(words.empty());
  EXPECT_NE(words.back(), '.') << words;
  EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << words;
}

}  // namespace
}  // namespace portpulse
