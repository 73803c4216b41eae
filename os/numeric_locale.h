#pragma once

#include <string>

namespace portpulse {

/// The decimal separator of the user's locale, as the bytes the data files use for it; a full
/// stop when the user's locale is unknown to the system.
std::string DecimalSeparator();

}  // namespace portpulse
