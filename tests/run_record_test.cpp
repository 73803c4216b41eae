// The run record's line, field by field, without a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/run_record.h"

namespace portpulse {
namespace {

TEST(RunRecordLineTest, Table) {
  struct Case {
    const char* name;
    RunRecord record;
    LocalTime started;
    int status;
    const char* report;
    std::string line;  // without its line end
  };
  RunRecord counted;
  counted.port = "1";
  counted.tally = {"41", "42", Rewritten::kYes};
  counted.set_at = 1'000'000'000;
  counted.reset_at = 1'300'059'999;  // 300.059999 ms: never more than the device saw
  RunRecord test_pulse = counted;
  test_pulse.counts = false;
  test_pulse.tally = {};
  RunRecord hung = counted;
  hung.reset_at = 0;
  hung.tally.rewritten = Rewritten::kMaybe;
  RunRecord unread;
  const Case cases[] = {
      {"Counted",
       counted,
       {2027, 1, 4, 3, 0, 0, 16, 60},
       0,
       "",
       "2027-01-04T03:00:00.016+01:00\t0\t\"1\"\t41 -> 42\t300.05\t-"},
      {"TestPulseWestOfUtc",
       test_pulse,
       {2026, 12, 25, 23, 59, 59, 999, -270},
       0,
       "",
       "2026-12-25T23:59:59.999-04:30\t0\t\"1\"\tunchanged\t300.05\t-"},
      {"HungReset",
       hung,
       {2027, 1, 4, 3, 0, 0, 0, 0},
       79,
       "portpulse: the device library did not",
       "2027-01-04T03:00:00.000+00:00\t79\t\"1\"\tunknown\t-\tportpulse: the device library did "
       "not"},
      {"NothingRead",
       unread,
       {987, 10, 2, 1, 2, 3, 4, 330},
       70,
       "portpulse: out of memory",
       "0987-10-02T01:02:03.004+05:30\t70\t-\tunchanged\t-\tportpulse: out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = RunRecordLine(c.record, c.started, c.status, c.report);
    const size_t end = line.find_first_of("\r\n");
    ASSERT_NE(end, std::string::npos) << line;
    EXPECT_EQ(line.substr(0, end), c.line);
    EXPECT_TRUE(line.substr(end) == "\n" || line.substr(end) == "\r\n");
  }
}

// A port or a report can hold anything a file or a system message holds; the record stays one
// line of six fields.
TEST(RunRecordLineTest, PortTextCannotBreakTheLine) {
  RunRecord record;
  record.port = "2\t\x1b[31m\"x\"";
  const std::string line = RunRecordLine(record, {}, 0, "");
  EXPECT_NE(line.find("\t\"2\\t\\x1b[31m\\\"x\\\"\"\t"), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5);
}

}  // namespace
}  // namespace portpulse
