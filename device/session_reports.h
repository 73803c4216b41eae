#pragma once

// The device session's reports, made once a run and away from the pulse's timing, so small rather
// than fast.

#include <string>

#include "common/overrun.h"

namespace portpulse {

/// What the run ends with when the device library has not returned from `call` within the bound:
/// `meaning` says what was sent.
Overrun HungCall(const std::string& call, const char* meaning);

/// The report on a write of `command` that the device did not take; `gave` says what it gave.
std::string CommandNotTaken(const std::string& command, const std::string& gave);

/// The report on an open that gave `handle`, which names no device; `first` is the command that
/// was to go first.
std::string OpenGaveNoDevice(const std::string& first, long long handle);

/// The Overrun of a write of `command` that does not return.
Overrun HungWrite(const std::string& command, const char* meaning);

}  // namespace portpulse
