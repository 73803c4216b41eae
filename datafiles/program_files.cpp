#include "datafiles/program_files.h"

#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/first_line.h"
#include "datafiles/numeric_locale.h"
#include "datafiles/text.h"
#include "os/program_dir.h"

namespace portpulse {

std::string ReadPortText() { return ReadFirstLine(ProgramFilePath(kPortNumberFileName)); }

namespace {

// The tally line that follows the first line `line` of the tally file at `path`.
std::string NextTallyLine(const std::string& path, const std::string& separator,
                          const std::string& line) {
  std::optional<double> tally = ParseTally(line, separator);
  if (!tally) {
    throw RunError(
        Failure::kDataError,
        Describe("cannot read", path, "first line " + QuotedBytes(line) + " is not a number"));
  }
  std::optional<double> next = NextTally(*tally);
  if (!next) {
    throw RunError(Failure::kDataError,
                   Describe("cannot count on", path,
                            "the tally " + QuotedBytes(line) +
                                " is too large to count on: past 9007199254740992 it "
                                "cannot go up by exactly one; the tally is unchanged"));
  }
  return FormatTallyLine(*next, separator);
}

}  // namespace

void UpdateTally(const std::function<void()>& on_rewrite) {
  const std::string path = ProgramFilePath(kTallyFileName);
  const std::string separator = DecimalSeparator();
  RewriteFirstLine(
      path, [&](const std::string& line) { return NextTallyLine(path, separator, line); },
      on_rewrite);
}

TallyCheck CheckTally() {
  const std::string path = ProgramFilePath(kTallyFileName);
  const std::string separator = DecimalSeparator();
  TallyCheck check;
  check.path = path;
  const std::string next = CheckFirstLineRewrite(path, [&](const std::string& line) {
    check.line = line;
    return NextTallyLine(path, separator, line);
  });
  // The value alone, without the blanks and the line end around it.
  const size_t first = next.find_first_not_of(' ');
  check.next = next.substr(first, next.find(' ', first) - first);
  return check;
}

}  // namespace portpulse
