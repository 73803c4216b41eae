#pragma once

// The requests' state machine alone: which state a run is in, what each event does there, and the
// status each request ends a run with. No process, no signal and no device, so that it is tested
// as a table; end_requests.cpp keeps the one word of state and carries the actions out.

#include <cstdint>

#include "common/exit_status.h"
#include "os/end_request_hearing.h"

namespace portpulse::end_requests {

/// The status a request ends the run with: 128 + the signal's number; on Windows that of the
/// signal that stands for it (Ctrl-C SIGINT, Ctrl-Break SIGQUIT, the console's closing SIGHUP,
/// taskkill and the end of the session SIGTERM), as a shell shows it.
constexpr int StatusOf(const EndRequest& request) {
  switch (request.kind) {
    case EndRequest::Kind::kSignal:
      return StatusForSignal(request.signal);
    case EndRequest::Kind::kInterrupt:
      return kInterruptStatus;
    case EndRequest::Kind::kBreak:
      return kQuitStatus;
    case EndRequest::Kind::kConsoleClosed:
      return kHangUpStatus;
    case EndRequest::Kind::kClose:
    case EndRequest::Kind::kSessionEnd:
      break;
  }
  return kTerminateStatus;
}

/// The state word: one of these, or the status of the request noted (always above kNoting).
enum State : uint32_t {
  kEndAtOnce = 0,  // a request ends the run there and then
  kEnding = 1,     // the end is decided; a request changes nothing
  kNoting = 2,     // a request is noted, and the run ends by it once the port is safe
};

enum class Event {
  kRequest,      // a request to end the run came, with `status`
  kEnterNoting,  // a phase that notes requests begins
  kLeaveNoting,  // it ends
  kEnd,          // the run ends, with `status` unless a noted request decides
};

enum class Action {
  kNothing,
  kEndForRequest,  // end the process as the request with `status` asks, at once
  kWakeTheWait,    // a request was noted: wake the wait that it cuts short
  kAwaitTheEnd,    // another thread is ending the process
  kEndForNoted,    // end the process as the noted request (the state before) asks
  kExit,           // end the process with `status`
};

struct Step {
  uint32_t next;
  Action action;
};

constexpr bool IsNoted(uint32_t state) { return state > kNoting; }

constexpr Step Next(uint32_t state, Event event, uint32_t status) {
  switch (event) {
    case Event::kRequest:
      if (state == kEndAtOnce) return {kEnding, Action::kEndForRequest};
      if (state == kNoting) return {status, Action::kWakeTheWait};
      return {state, Action::kNothing};  // the first request noted is the one acted on
    case Event::kEnterNoting:
      if (state == kEndAtOnce) return {kNoting, Action::kNothing};
      if (state == kEnding) return {state, Action::kAwaitTheEnd};
      return {state, Action::kNothing};
    case Event::kLeaveNoting:
      // A request noted meanwhile stays noted: it decides how the run ends.
      if (state == kNoting) return {kEndAtOnce, Action::kNothing};
      return {state, Action::kNothing};
    case Event::kEnd:
      if (IsNoted(state)) return {state, Action::kEndForNoted};
      if (state == kEnding) return {state, Action::kAwaitTheEnd};
      return {kEnding, Action::kExit};
  }
  return {state, Action::kNothing};
}

}  // namespace portpulse::end_requests
