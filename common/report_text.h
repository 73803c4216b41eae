#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A report is one line of valid UTF-8 that shows what it quotes: nothing in a path, a system
// message or a data file may end the line early, hide, reorder or fake text.

namespace portpulse {

/// `text` (UTF-8, as paths and system messages are) with every control character, line or
/// paragraph separator and Unicode format character escaped (\n, \r, \t, \xNN, \uNNNN,
/// \UNNNNNNNN), and every byte that is not part of valid UTF-8 as \xNN. Letters of any script stay
/// as they are.
std::string ShownText(std::string_view text);

/// Bytes from a data file, quoted: "…", printable ASCII as it is, `"` and `\` escaped, every other
/// byte escaped (\n, \r, \t, \xNN: the file's code page is not the report's), at most `most`
/// bytes of it followed by ... when it is longer.
std::string QuotedBytes(std::string_view bytes, size_t most = 40);

/// The reason a report gives for what the system refused: its own words, or, where it gave none,
/// that it gave none (never its words for a code of 0, which say "success").
std::string GivenReason(std::string system_words);

/// The report line for `what` went wrong: "portpulse: " and `what`, as one line of valid UTF-8
/// that shows what it quotes.
std::string ReportLineFor(std::string_view what);

}  // namespace portpulse
