#include "datafiles/datafiles.h"

#include <cstdio>

#include "common/run_error.h"
#include "datafiles/data_file.h"
#include "datafiles/numeric_locale.h"
#include "datafiles/program_dir.h"
#include "datafiles/text.h"

namespace portpulse {
namespace {

// A line in a report: short, on one line, with control characters made visible.
std::string Quote(const std::string& line) {
  constexpr size_t kMostShown = 40;
  std::string shown = "\"";
  for (size_t i = 0; i < line.size() && i < kMostShown; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  shown += line.size() > kMostShown ? "\"..." : "\"";
  return shown;
}

}  // namespace

std::string ReadPortText() { return ReadFirstLine(ProgramFilePath(kPortNumberFileName)); }

void UpdateTally() {
  const std::string path = ProgramFilePath(kTallyFileName);
  const std::string separator = DecimalSeparator();
  RewriteFirstLine(path, [&](const std::string& line) {
    std::optional<double> tally = ParseTally(line, separator);
    if (!tally) {
      throw RunError(
          Failure::kDataError,
          Describe("cannot read", path, "first line " + Quote(line) + " is not a number"));
    }
    return FormatTallyLine(*tally + 1, separator);
  });
}

}  // namespace portpulse
