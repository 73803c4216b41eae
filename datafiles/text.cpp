#include "datafiles/text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace portpulse {

bool FirstLineReader::Add(std::string_view chunk) {
  if (complete_) return true;
  if (!chunk.empty()) seen_any_ = true;
  size_t cr = chunk.find('\r');
  line_.append(chunk.substr(0, cr));
  complete_ = cr != std::string_view::npos;
  return complete_;
}

std::optional<std::string> FirstLineReader::Finish() && {
  if (!seen_any_) return std::nullopt;
  return std::move(line_);
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Copies a run of digits from `in` to `out`; returns how many there were.
size_t TakeDigits(std::string_view& in, std::string& out) {
  size_t n = 0;
  while (n < in.size() && IsDigit(in[n])) ++n;
  out.append(in.substr(0, n));
  in.remove_prefix(n);
  return n;
}

}  // namespace

std::optional<double> ParseTally(std::string_view line, std::string_view decimal_separator) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);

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

  double value = 0;
  const char* end = canonical.data() + canonical.size();
  auto [ptr, ec] = std::from_chars(canonical.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string FormatTallyLine(double value, std::string_view decimal_separator) {
  constexpr double kExactWholeLimit = 9007199254740992.0;  // 2^53
  double magnitude = std::fabs(value);
  char digits[64];
  std::to_chars_result result;
  if (magnitude < kExactWholeLimit && magnitude == std::trunc(magnitude)) {
    // Shortest form would print 1000000 as 1e+06; a count reads better as plain digits.
    result = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed);
  } else {
    result = std::to_chars(digits, digits + sizeof digits, magnitude);
  }
  std::string line(value < 0 ? "-" : " ");
  for (const char* p = digits; p != result.ptr; ++p) {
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
