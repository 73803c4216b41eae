/*
 * Reads the port text and advances the tally by one; parsing, limit check and formatting run
 * inside RewriteFirstLine's callback, on the line read under its lock, so a throw there leaves the
 * file unchanged.
 */
#include "datafiles/datafiles.h"

#include "common/program_dir.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/data_file.h"
#include "datafiles/numeric_locale.h"
#include "datafiles/text.h"

namespace portpulse {

std::string ReadPortText() { return ReadFirstLine(ProgramFilePath(kPortNumberFileName)); }

void UpdateTally(const std::function<void()>& on_rewrite) {
  const std::string path = ProgramFilePath(kTallyFileName);
  // Fetched once, so the line is parsed and written back with the same separator.
  const std::string separator = DecimalSeparator();
  RewriteFirstLine(
      path,
      [&](const std::string& line) {
        std::optional<double> tally = ParseTally(line, separator);
        if (!tally) {
          throw RunError(Failure::kDataError,
                         Describe("cannot read", path,
                                  "first line " + QuotedBytes(line) + " is not a number"));
        }
        std::optional<double> next = NextTally(*tally);
        // Doubles above 2^53 are 2 apart: 9007199254740992 + 1 rounds back to 9007199254740992,
        // and the tally would stand still.
        if (!next) {
          throw RunError(Failure::kDataError,
                         Describe("cannot count on", path,
                                  "the tally " + QuotedBytes(line) +
                                      " is too large to count on: past 9007199254740992 it "
                                      "cannot go up by exactly one; the tally is unchanged"));
        }
        return FormatTallyLine(*next, separator);
      },
      on_rewrite);
}

}  // namespace portpulse
