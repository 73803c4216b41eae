#pragma once

#include <string>
#include <string_view>

namespace portpulse {

/// The report line for `what` went wrong: "portpulse: " and `what`, as one line of valid UTF-8
/// that shows what it quotes (see report_text.h).
std::string ReportLineFor(std::string_view what);

/// Writes one line of report where the person or program that started the run can see it:
/// standard error (on Windows, else the parent's console; and always the Application event log as
/// well, source portpulse). Never waits for a person, and allocates nothing on POSIX, so that a
/// thread may report while another is stuck inside the device library.
void Report(const std::string& line);

}  // namespace portpulse
