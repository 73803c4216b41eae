/*
 * Turns the program's arguments into one Asked value and builds the texts that answer them.
 * Parsing and refusal both go through AskedBy, so an argument is named as unknown by the same test
 * that rejected it. The help text is put together from the file names, command builders, pulse
 * length and status list declared elsewhere, so it follows them when they change. Nothing here
 * prints or keeps state: each function returns its result to the caller.
 */
#include "app/command_line.h"

#include <string>
#include <string_view>

#include "common/exit_status.h"
#include "common/report_text.h"
#include "datafiles/program_files.h"
#include "device/commands.h"
#include "device/device_library.h"
#include "portpulse_version.h"

namespace portpulse {
namespace {

Asked AskedBy(std::string_view arg) {
  // Matches are exact and case-sensitive: "--Help" or "--check=1" falls through to kUnknown.
  if (arg == "--help" || arg == "-h" || arg == "/?") return Asked::kHelp;
  if (arg == "--version") return Asked::kVersion;
  if (arg == "--check") return Asked::kCheck;
  if (arg == "--test-pulse") return Asked::kTestPulse;
  if (arg == "--reset") return Asked::kReset;
  return Asked::kUnknown;
}

constexpr char kArguments[] = "[--check | --test-pulse | --reset | --version | --help]";

// `words` with a line end where the next word would pass `width`, and at the end.
std::string Wrapped(const std::string& words, size_t width) {
  // With width 10, "aaaa bbbb cccc" gives "aaaa bbbb" (4 + 1 + 4 = 9 fits), then a line end before
  // "cccc" (9 + 1 + 4 = 14 does not).
  std::string text;
  size_t line_start = 0;
  for (size_t at = 0; at < words.size();) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    // The first word gets neither space nor line end before it, so a word longer than `width`
    // stands whole instead of leaving an empty line above it.
    const bool first = text.size() == line_start;
    if (!first && text.size() - line_start + 1 + (end - at) > width) {
      text += '\n';
      line_start = text.size();
    } else if (!first) {
      text += ' ';
    }
    text.append(words, at, end - at);
    // After the last word this passes words.size(), which ends the loop.
    at = end + 1;
  }
  return text + '\n';
}

// "Exit status: 0 done; 64 ...; 128 + n asked to end.", made from the statuses' one list.
std::string StatusLines() {
  std::string words = "Exit status:";
  for (const StatusMeaning& status : kStatusMeanings) {
    words += " " + std::to_string(status.status) + " " + status.meaning + ";";
  }
  words += std::string(" ") + kRequestStatusMeaning + ".";
  return Wrapped(words, 86);
}

}  // namespace

Asked ParseCommandLine(int argc, const char* const* argv) {
  // Covers an argc of 0 too, so argv[1] is read only where an argument exists.
  if (argc <= 1) return Asked::kRun;
  // Tested before the texts are looked at: two arguments are refused even when each is valid
  // alone.
  if (argc > 2) return Asked::kUnknown;
  return AskedBy(argv[1]);
}

std::string HelpText() {
  // The std::string comes first so that each + joins text; two char pointers cannot be added.
  return std::string("Usage: portpulse ") + kArguments +
         "\n"
         "\n"
         // The facts from where the run takes them: the files' names, the library's, the
         // commands and the pulse.
         "Started without arguments, portpulse makes one pulse: it reads the port from\n\"" +
         kPortNumberFileName + "\" beside the program, adds one to the count in \"" +
         kTallyFileName + "\"\nbeside it, opens the device through the maker's library " +
         kDeviceLibraryStem + ", sends \"" + SetCommandFor("") + "\" and the\nport, waits " +
         std::to_string(kPulseMs) + " ms, sends \"" + ResetCommandFor("") +
         "\" and the port, and ends. Runs on one port take turns.\nWhen a file \"" +
         kRunLogFileName +
         "\" exists beside the program, each run adds a line to it.\n"
         "  --test-pulse  makes the same pulse without counting it: the tally is not touched\n"
         "  --reset       sends the reset command alone, for a relay that stays on; counts "
         "nothing\n"
         "A run that ended with its port set (killed, or a crash in the device library) leaves\n"
         "it to the next start to reset the port first; --check says when a port may be set.\n"
         "With any other argument it makes no pulse and changes nothing:\n"
         "  --check       goes through every step of a run that changes nothing (the folder, the\n"
         "                two files, the port's turn, the device library) and says how each went\n"
         "  --version     says which version and build this is\n"
         "  --help        says this\n"
         "\n" +
         StatusLines() +
         "\n"
         "More: README.txt beside the Windows program (packaging/windows/README.txt in the\n"
         "source), and README.md in the source.\n";
}

std::string VersionText() {
  // Joined by the compiler from adjacent literals, so both macros must be string literals.
  return "portpulse " PORTPULSE_VERSION
         "\n"
         "built for " PORTPULSE_PLATFORM
         "\n"
         "MIT License (LICENSE, or LICENSE.txt beside the Windows program); no warranty.\n";
}

std::string RefusalText(int argc, const char* const* argv) {
  std::string why;
  // An unknown argument is reported ahead of the count: "--check foo" names "foo".
  for (int i = 1; i < argc && why.empty(); ++i) {
    if (AskedBy(argv[i]) == Asked::kUnknown) {
      why = "unknown argument \"" + std::string(argv[i]) + "\"";
    }
  }
  // Reached when every argument is known but there are too many: "--check --help" has argc 3 and
  // reads "not 2".
  if (why.empty()) why = "one argument at most, not " + std::to_string(argc - 1);
  return ReportLineFor(why + "; try 'portpulse --help'") + "\nusage: portpulse " + kArguments;
}

}  // namespace portpulse
