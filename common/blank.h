#pragma once

#include <string_view>

namespace portpulse {

/// A blank within a line of a data file: a space or a tab. (A line never holds a line end.) What
/// blanks around a tally are skipped, and what blanks around a port number do not make it another
/// port.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

/// A decimal digit, of a tally or of a port number.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// `text` without the blanks at either end.
constexpr std::string_view WithoutBlanksAround(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace portpulse
