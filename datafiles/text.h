#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace portpulse {

/// Collects the first line of a file from the chunks in which it is read: the characters up to the
/// first CR or LF, whichever comes first (a CR LF pair belongs to no line); the end of the file
/// also ends the line. A UTF-8 byte order mark at the start of the file (Notepad's "UTF-8 with
/// BOM") is not part of the text, and neither are NUL bytes at the very end of the file: a power
/// cut while a file grows can leave its new length on disk before its new bytes, and those read as
/// NULs. Reading can stop as soon as Add returns true.
class FirstLineReader {
 public:
  /// Adds the next chunk of the file; returns true once the line is complete.
  bool Add(std::string_view chunk);

  /// How many bytes of the line have been collected so far.
  size_t size() const { return line_.size(); }

  struct Result {
    std::optional<std::string> line;  // nothing when the file had no characters at all
    bool utf16 = false;  // the file starts with a UTF-16 byte order mark: its bytes are no text
  };
  /// `reached_end`: the file was read to its end (not stopped early because the line is too long).
  Result Finish(bool reached_end) &&;

 private:
  std::string line_;
  bool seen_any_ = false;
  bool complete_ = false;
};

/// The tally value of a first line: a decimal number with optional sign, fraction (written with
/// `decimal_separator`) and exponent, with blanks or tabs around it. Nothing for text that
/// holds no number, the empty line, non-decimal forms ("inf", "nan", hex) and values beyond the
/// range of a double.
std::optional<double> ParseTally(std::string_view line, std::string_view decimal_separator);

/// 2^53: from here on (either sign) not every whole number has a double, so a count cannot go on
/// by exactly one.
inline constexpr double kExactCountLimit = 9007199254740992.0;

/// The tally that follows `tally`: one more, or nothing where a double cannot hold it exactly. From
/// 2^53 on (either sign) not every whole number has a double, so one more would leave the tally as
/// it was, or the value read was already rounded and writing it back would lower it.
std::optional<double> NextTally(double tally);

/// The tally line as written back: a blank (or a minus sign for a negative value), the value in its
/// shortest decimal form, a blank and CR LF. Whole values below 2^53 are plain digits; other values
/// take the shortest form that reads back as the same double, using `decimal_separator`.
std::string FormatTallyLine(double value, std::string_view decimal_separator);

}  // namespace portpulse
