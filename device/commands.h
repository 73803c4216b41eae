#pragma once

#include <string>
#include <string_view>

#include "common/blank.h"

namespace portpulse {

/// The device's commands for a port: "sk" (set) and "rk" (reset) followed by the port text as it
/// stands, neither trimmed nor parsed, so that whatever the port file says is what the device is
/// told.
inline std::string SetCommandFor(std::string_view port_text) {
  return "sk" + std::string(port_text);
}
inline std::string ResetCommandFor(std::string_view port_text) {
  return "rk" + std::string(port_text);
}

/// How long the port is set, from the set command to the reset; and how long it is kept low
/// between two pulses, so that a relay or a counting input tells them apart.
inline constexpr int kPulseMs = 300;

/// Whether the port text is a plain whole number, digits alone. Any other text is still sent as it
/// stands, but blanks, letters or control characters in a port are more likely a slip than meant.
inline bool IsPlainPortNumber(std::string_view port_text) {
  if (port_text.empty()) return false;
  for (char c : port_text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

}  // namespace portpulse
