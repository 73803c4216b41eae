/*
 * Builds the reports for device library calls that hang or give a failure value; the narrower ones
 * word their own call and pass it to a general one, which sets the sentence around it.
 */
#include "device/session_reports.h"

#include "common/report_text.h"
#include "common/run_error.h"
#include "common/wait_limits.h"

namespace portpulse {

Overrun HungCall(const std::string& call, const char* meaning) {
  // Integer division drops any part of a second: a limit of 2500 ms would read as 2 s.
  return Overrun(RunError(Failure::kDeviceHung,
                          "the device library did not return from " + call + " within " +
                              std::to_string(kOutsideWaitLimitMs / 1000) + " s; " + meaning));
}

std::string CommandNotTaken(const std::string& command, const std::string& gave) {
  return "the device did not take " + QuotedBytes(command) + ": " + gave;
}

std::string OpenGaveNoDevice(const std::string& first, long long handle) {
  return CommandNotTaken(first, "OpenAduDevice gave " + std::to_string(handle) + " (no device)");
}

Overrun HungWrite(const std::string& command, const char* meaning) {
  return HungCall("WriteAduDevice(" + QuotedBytes(command) + ")", meaning);
}

}  // namespace portpulse
