#pragma once

#include <string>

namespace portpulse {

inline constexpr char kPortNumberFileName[] = "Port Number.txt";
inline constexpr char kTallyFileName[] = "Drovik Tally.txt";

/// The port text: the first line of the port number file in the program directory, exactly as
/// read. Raises RunError when the file is missing or has no first line.
std::string ReadPortText();

/// Advances the tally in the tally file in the program directory by one. Raises RunError when the
/// file is missing, has no first line, does not hold a number on it, or cannot be written; in each
/// of those cases the file stays as it was.
void UpdateTally();

}  // namespace portpulse
