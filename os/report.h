#pragma once

#include <string>
#include <string_view>

namespace portpulse {

/// Writes one line of report where the person or program that started the run can see it:
/// standard error (on Windows, else the parent's console; and always the Application event log as
/// well, source portpulse, as an error entry with `event_id`, which its message table knows). Never
/// waits for a person, and allocates nothing on POSIX, so that a thread may report while another is
/// stuck inside the device library.
void Report(const std::string& line, int event_id);

/// Writes one line of warning where Report writes (on Windows a warning entry in the event log,
/// with `event_id`): something went wrong and was put right, or is worth knowing, and the run's
/// status is its own.
void ReportWarning(const std::string& line, int event_id);

/// Writes `text` (whole lines, each ended by "\n") where the starter reads the program's answers:
/// standard output (on Windows, else the parent's console). For --help, --version and --check.
void WriteOutput(const std::string& text);

/// Writes one line to standard error alone (on Windows, else the parent's console): for a command
/// line the program does not take, which is no failed run and goes to no log.
void WriteError(const std::string& line);

}  // namespace portpulse
