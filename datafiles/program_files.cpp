#include "datafiles/program_files.h"

#include "common/report_text.h"
#include "common/run_error.h"
#include "datafiles/first_line.h"
#include "datafiles/text.h"
#include "os/numeric_locale.h"
#include "os/program_folder.h"

namespace portpulse {

std::string ReadPortText() { return ReadFirstLine(ProgramFilePath(kPortNumberFileName)); }

namespace {

// What a report of a missing tally adds: the program never makes the file, so say what it holds.
constexpr char kTallyMissing[] =
    "the tally file must exist and hold the count so far on its first line (for example 0)";

// The value alone, without the blanks and the line end around it.
std::string ValueOf(const std::string& tally_line) {
  const size_t first = tally_line.find_first_not_of(' ');
  return tally_line.substr(first, tally_line.find(' ', first) - first);
}

// The tally line that follows the first line `line` of the tally file at `path`; `before` gets
// the value that was read.
std::string NextTallyLine(const std::string& path, const std::string& separator,
                          const std::string& line, std::string& before) {
  std::optional<double> tally = ParseTally(line, separator);
  if (!tally) {
    throw RunError(
        Failure::kDataError,
        Describe("cannot read", path, "first line " + QuotedBytes(line) + " is not a number"));
  }
  before = ValueOf(FormatTallyLine(*tally, separator));
  std::optional<double> next = NextTally(*tally);
  if (!next) {
    const std::string limit = std::to_string(static_cast<uint64_t>(kExactCountLimit));
    const std::string bound =
        *tally < 0 ? "-2^53 (-" + limit + ") or less" : "2^53 (" + limit + ") or more";
    throw RunError(Failure::kDataError,
                   Describe("cannot count on", path,
                            "the tally " + QuotedBytes(line) + " is " + bound +
                                ": there a count cannot go up by exactly one; the tally is "
                                "unchanged"));
  }
  return FormatTallyLine(*next, separator);
}

}  // namespace

void UpdateTally(const std::function<void()>& on_rewrite, TallyChange& change,
                 const std::string& held_too_long) {
  const std::string path = ProgramFilePath(kTallyFileName);
  const std::string separator = DecimalSeparator();
  RewriteFirstLine(
      path,
      [&](const std::string& line) {
        std::string next = NextTallyLine(path, separator, line, change.before);
        change.after = ValueOf(next);
        return next;
      },
      on_rewrite, change.rewritten, kTallyMissing, held_too_long);
}

TallyCheck CheckTally() {
  const std::string path = ProgramFilePath(kTallyFileName);
  const std::string separator = DecimalSeparator();
  TallyCheck check;
  check.path = path;
  std::string before;
  const std::string next = CheckFirstLineRewrite(
      path,
      [&](const std::string& line) {
        check.line = line;
        return NextTallyLine(path, separator, line, before);
      },
      kTallyMissing);
  check.next = ValueOf(next);
  return check;
}

}  // namespace portpulse
