#include "datafiles/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/blank.h"

namespace portpulse {

bool FirstLineReader::Add(std::string_view chunk) {
  if (complete_) return true;
  if (!chunk.empty()) seen_any_ = true;
  size_t end = chunk.find_first_of("\r\n");
  line_.append(chunk.substr(0, end));
  complete_ = end != std::string_view::npos;
  return complete_;
}

FirstLineReader::Result FirstLineReader::Finish(bool reached_end) && {
  if (!seen_any_) return {};
  if (!complete_ && reached_end) {
    line_.erase(line_.find_last_not_of('\0') + 1);
  }
  std::string_view start(line_.data(), line_.size() < 3 ? line_.size() : 3);
  if (start.substr(0, 2) == "\xff\xfe" || start.substr(0, 2) == "\xfe\xff") {
    return {std::nullopt, /*utf16=*/true};
  }
  if (start == "\xef\xbb\xbf") line_.erase(0, 3);
  return {std::move(line_), false};
}

namespace {

// Copies a run of digits from `in` to `out`; returns how many there were.
size_t TakeDigits(std::string_view& in, std::string& out) {
  size_t n = 0;
  while (n < in.size() && IsDigit(in[n])) ++n;
  out.append(in.substr(0, n));
  in.remove_prefix(n);
  return n;
}

// Reads a number in the one form that ParseTally rebuilds (digits, a full stop, e and a minus
// sign): the nearest double, or nothing when the number is too large for one or so small that it
// would read as 0. The C library's strtod reads that form exactly as the C++ library's from_chars
// would, correctly rounded, in the C locale, which the program never changes; from_chars for
// doubles would bring 20 KiB of tables into the program.
std::optional<double> ReadCanonical(const std::string& canonical) {
  char* end = nullptr;
  const double value = std::strtod(canonical.c_str(), &end);
  if (end != canonical.c_str() + canonical.size() || !std::isfinite(value)) return std::nullopt;
  const std::string_view mantissa(canonical.data(),
                                  std::min(canonical.find('e'), canonical.size()));
  if (value == 0 && mantissa.find_first_of("123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<double> ParseTally(std::string_view line, std::string_view decimal_separator) {
  line = WithoutBlanksAround(line);

  // Rebuild the number in the one form from_chars reads (full stop, no plus signs), checking the
  // grammar on the way, so that the locale's separator is honoured and nothing else slips in.
  std::string canonical;
  if (!line.empty() && (line.front() == '+' || line.front() == '-')) {
    if (line.front() == '-') canonical.push_back('-');
    line.remove_prefix(1);
  }
  size_t mantissa_digits = TakeDigits(line, canonical);
  if (!decimal_separator.empty() && line.substr(0, decimal_separator.size()) == decimal_separator) {
    line.remove_prefix(decimal_separator.size());
    canonical.push_back('.');
    mantissa_digits += TakeDigits(line, canonical);
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (!line.empty() && (line.front() == 'e' || line.front() == 'E')) {
    line.remove_prefix(1);
    canonical.push_back('e');
    if (!line.empty() && (line.front() == '+' || line.front() == '-')) {
      if (line.front() == '-') canonical.push_back('-');
      line.remove_prefix(1);
    }
    if (TakeDigits(line, canonical) == 0) return std::nullopt;
  }
  if (!line.empty()) return std::nullopt;

  return ReadCanonical(canonical);
}

namespace {

// %g writes the exponent with a sign and at least two digits (1e+20, 1e-07); the shortest form
// has neither the plus sign nor the leading zeros (1e20, 1e-7), and reads back the same.
size_t ShortenExponent(char* digits, size_t length) {
  char* e = std::find(digits, digits + length, 'e');
  if (e == digits + length) return length;
  char* from = e + 1;
  char* to = e + 1;
  if (*from == '-') *to++ = *from++;
  if (*from == '+') ++from;
  while (from + 1 < digits + length && *from == '0') ++from;
  while (from < digits + length) *to++ = *from++;
  return static_cast<size_t>(to - digits);
}

}  // namespace

std::optional<double> NextTally(double tally) {
  if (tally >= kExactCountLimit || tally <= -kExactCountLimit) return std::nullopt;
  return tally + 1;
}

std::string FormatTallyLine(double value, std::string_view decimal_separator) {
  // Plain comparisons rather than fabs and trunc: the program links no maths library.
  const double magnitude = value < 0 ? -value : value;
  char digits[64];
  size_t length = 0;
  if (magnitude < kExactCountLimit &&
      magnitude == static_cast<double>(static_cast<uint64_t>(magnitude))) {
    // Shortest form would print 1000000 as 1e6; a count reads better as plain digits. As an
    // integer, which it is exactly below 2^53.
    length = static_cast<size_t>(
        std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(magnitude)).ptr -
        digits);
  } else {
    // The fewest significant digits that read back as the same double. The C library's %g does
    // it in the C locale (the program never sets another); the C++ library's shortest to_chars
    // would bring over 100 KiB of tables into the program for a case that never occurs in a
    // count.
    for (int precision = 1; precision <= 17; ++precision) {
      int n = std::snprintf(digits, sizeof digits, "%.*g", precision, magnitude);
      length = static_cast<size_t>(n);
      if (ReadCanonical(std::string(digits, length)) == magnitude) break;
    }
    length = ShortenExponent(digits, length);
  }
  std::string line(value < 0 ? "-" : " ");
  for (const char* p = digits; p != digits + length; ++p) {
    if (*p == '.') {
      line.append(decimal_separator);
    } else {
      line.push_back(*p);
    }
  }
  line.append(" \r\n");
  return line;
}

}  // namespace portpulse
