#pragma once

#include <string>

namespace portpulse {

/// Writes one line of report to standard error (attaching to the parent's console where the
/// platform needs that). Never waits for a person.
void Report(const std::string& line);

}  // namespace portpulse
