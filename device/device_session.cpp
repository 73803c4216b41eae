#include "device/device_session.h"

#include <cassert>
#include <string>

#include "common/overrun.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "common/wait_limits.h"

namespace portpulse {
namespace {

// What the run ends with when the device library has not returned from `call` within the bound:
// `meaning` says what was sent.
Overrun HungCall(const std::string& call, const char* meaning) {
  return Overrun(RunError(Failure::kDeviceHung, "the device library did not return from " + call +
                                                    " within " + SecondsText(kOutsideWaitLimitMs) +
                                                    "; " + meaning));
}

// The report on a write of `command` that the device did not take; `gave` says what it gave.
std::string CommandNotTaken(const std::string& command, const std::string& gave) {
  return "the device did not take " + QuotedBytes(command) + ": " + gave;
}

// The report on an open that gave `handle`, which names no device: nothing that follows reaches
// one, and what to look at is the device, not a command.
std::string OpenGaveNoDevice(long long handle) {
  return "found no device: OpenAduDevice gave " + std::to_string(handle) +
         " (no device); check that the device is plugged in and powered and that no other program "
         "holds it open; nothing reached a device";
}

// The Overrun of a write of `command` that does not return.
Overrun HungWrite(const std::string& command, const char* meaning) {
  return HungCall("WriteAduDevice(" + QuotedBytes(command) + ")", meaning);
}

}  // namespace

DeviceSession::Command::Command(const std::string& command, const char* meaning)
    : bytes(command), hung(HungWrite(command, meaning)) {}

void DeviceSession::Open(const char* meaning, void (*opened)(void*), void* context) {
  {
    const Overrun hung = HungCall("OpenAduDevice", meaning);
    Deadline bound(hung);
    handle_ = Module1::OpenAduDevice(1);
    opened(context);
    after_call_();
  }
  if (OpenFailed(handle_)) {
    found_device_ = false;
    fault_ = OpenGaveNoDevice(handle_);
  }
}

WriteOutcome DeviceSession::Write(const Command& command) {
  WriteOutcome outcome = SendCommand(handle_, command.bytes);
  after_call_();
  return outcome;
}

void DeviceSession::NoteOutcome(const Command& command, const WriteOutcome& outcome) {
  // After a failed open, a refused set leaves the open's report in place.
  if (outcome.failed() && fault_.empty()) {
    fault_ = CommandNotTaken(command.bytes, "WriteAduDevice gave 0 and wrote nothing");
  }
}

void DeviceSession::SendSet(const Command& set, const Command& reset) {
  assert(!pulse_bound_ && "one set per session");
  reset_ = &reset;
  pulse_bound_.emplace(set.hung);
  WriteOutcome outcome;
  try {
    outcome = Write(set);
  } catch (...) {
    pulse_bound_.reset();  // the close that follows is a step of its own
    throw;
  }
  NoteOutcome(set, outcome);
}

bool DeviceSession::SendReset() {
  assert(reset_ != nullptr && pulse_bound_ && "the reset follows a set, whose reset it sends");
  // The set's step, which went on through the pulse, becomes the reset's, with its whole bound.
  pulse_bound_->Continue(reset_->hung);
  WriteOutcome outcome = Write(*reset_);
  pulse_bound_.reset();
  NoteOutcome(*reset_, outcome);
  return !outcome.failed();
}

bool DeviceSession::SendAlone(const Command& command) {
  assert(!pulse_bound_ && "nothing is sent alone within a pulse");
  WriteOutcome outcome;
  {
    Deadline bound(command.hung);
    outcome = Write(command);
  }
  NoteOutcome(command, outcome);
  return fault_.empty();
}

void DeviceSession::Close(const char* meaning) {
  const Overrun hung = HungCall("CloseAduDevice", meaning);
  Deadline bound(hung);
  Module1::CloseAduDevice(handle_);
  after_call_();
}

}  // namespace portpulse
