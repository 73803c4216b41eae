// The requests' state machine as a table: phase by event gives the next state and the action.

#include "app/end_request_states.h"

#include <gtest/gtest.h>

namespace portpulse::end_requests {
namespace {

constexpr uint32_t kNoted = 143;  // a request's status, noted
constexpr uint32_t kOther = 130;  // a second request's status

struct Case {
  const char* name;
  uint32_t state;
  Event event;
  uint32_t status;
  uint32_t next;
  Action action;
};

TEST(EndRequestStatesTest, PhaseByEventGivesTheAction) {
  const Case cases[] = {
      // Ended at once: a request ends the process there and then; the first to come wins.
      {"request ends at once", kEndAtOnce, Event::kRequest, kNoted, kEnding,
       Action::kEndForRequest},
      {"request while ending", kEnding, Event::kRequest, kOther, kEnding, Action::kNothing},
      // Noting: a request is noted and wakes the pulse's wait; a later one changes nothing.
      {"request is noted", kNoting, Event::kRequest, kNoted, kNoted, Action::kWakeTheWait},
      {"second request", kNoted, Event::kRequest, kOther, kNoted, Action::kNothing},
      // Entering a noting phase.
      {"enter", kEndAtOnce, Event::kEnterNoting, 0, kNoting, Action::kNothing},
      {"enter while ending", kEnding, Event::kEnterNoting, 0, kEnding, Action::kAwaitTheEnd},
      // Leaving it: back to ending at once, unless a request was noted, which stays.
      {"leave", kNoting, Event::kLeaveNoting, 0, kEndAtOnce, Action::kNothing},
      {"leave with a request", kNoted, Event::kLeaveNoting, 0, kNoted, Action::kNothing},
      {"leave while ending", kEnding, Event::kLeaveNoting, 0, kEnding, Action::kNothing},
      // The end: a noted request decides it; otherwise the run's own status, and after that no
      // request changes anything.
      {"end", kEndAtOnce, Event::kEnd, 76, kEnding, Action::kExit},
      {"end while noting", kNoting, Event::kEnd, 0, kEnding, Action::kExit},
      {"end with a request", kNoted, Event::kEnd, 76, kNoted, Action::kEndForNoted},
      {"end while ending", kEnding, Event::kEnd, 0, kEnding, Action::kAwaitTheEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step step = Next(c.state, c.event, c.status);
    EXPECT_EQ(step.next, c.next);
    EXPECT_EQ(step.action, c.action);
  }
}

TEST(EndRequestStatesTest, EveryRequestStatusReadsAsNoted) {
  // The statuses of requests (128 + a signal) never collide with the named states.
  for (uint32_t status = 129; status <= 128 + 64; ++status) EXPECT_TRUE(IsNoted(status));
  for (uint32_t state : {kEndAtOnce, kEnding, kNoting}) EXPECT_FALSE(IsNoted(state));
}

TEST(EndRequestStatesTest, EachRequestEndsTheRunWithTheStatusOfItsSignal) {
  using Kind = EndRequest::Kind;
  const struct {
    const char* name;
    EndRequest request;
    int status;
  } cases[] = {
      {"a signal", {Kind::kSignal, 15}, 143},
      {"a real-time signal", {Kind::kSignal, 40}, 168},
      {"Ctrl-C", {Kind::kInterrupt}, 130},
      {"Ctrl-Break", {Kind::kBreak}, 131},
      {"the console closed", {Kind::kConsoleClosed}, 129},
      {"taskkill", {Kind::kClose}, 143},
      {"the end of the session", {Kind::kSessionEnd}, 143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusOf(c.request), c.status);
  }
}

}  // namespace
}  // namespace portpulse::end_requests
