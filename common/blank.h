#pragma once

namespace portpulse {

/// A blank within a line of a data file: a space or a tab. (A line never holds a line end.) What
/// blanks around a tally are skipped, and what blanks around a port number do not make it another
/// port.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace portpulse
