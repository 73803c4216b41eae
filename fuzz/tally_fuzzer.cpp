// Tally conversion and formatting on arbitrary lines: no crash, no sanitizer report, and every
// value that converts is written in a form that reads back as the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "datafiles/text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// What a run reads back: the first line of what it wrote, converted.
double ReadBack(const std::string& written, std::string_view separator) {
  portpulse::FirstLineReader reader;
  reader.Add(written);
  std::optional<double> value =
      portpulse::ParseTally(*std::move(reader).Finish(/*reached_end=*/true).line, separator);
  Check(value.has_value());
  return *value;
}

void RoundTrip(double value, std::string_view separator) {
  std::string line = portpulse::FormatTallyLine(value, separator);
  Check(line.size() >= 4 && (line[0] == ' ' || line[0] == '-'));
  Check(line.compare(line.size() - 3, 3, " \r\n") == 0);
  Check(ReadBack(line, separator) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string_view kSeparators[] = {".", ",", "\xd9\xab"};
  std::string_view separator = kSeparators[data[0] % 3];
  std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (std::optional<double> value = portpulse::ParseTally(line, separator)) {
    RoundTrip(*value, separator);
    RoundTrip(*value + 1, separator);
  }
  return 0;
}
