#include "app/command_line.h"

#include <string_view>

#include "portpulse_version.h"

namespace portpulse {

Asked ParseCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return Asked::kRun;
  if (argc > 2) return Asked::kUnknown;
  const std::string_view arg = argv[1];
  if (arg == "--help" || arg == "-h" || arg == "/?") return Asked::kHelp;
  if (arg == "--version") return Asked::kVersion;
  if (arg == "--check") return Asked::kCheck;
  return Asked::kUnknown;
}

std::string HelpText() {
  return "Usage: portpulse [--check | --version | --help]\n"
         "\n"
         "Started without arguments, portpulse makes one pulse: it reads the port from\n"
         "\"Port Number.txt\" beside the program, adds one to the count in \"Drovik Tally.txt\"\n"
         "beside it, opens the device through the maker's library AduHid, sends \"sk\" and the\n"
         "port, waits 300 ms, sends \"rk\" and the port, and ends. Runs on one port take turns.\n"
         "With an argument it makes no pulse and changes nothing:\n"
         "  --check    goes through every step of a run that changes nothing (the folder, the\n"
         "             two files, the port's turn, the device library) and says how each went\n"
         "  --version  says which version and build this is\n"
         "  --help     says this\n"
         "\n"
         "Exit status: 0 done; 64 not a command line portpulse takes; 65 a first line cannot be\n"
         "used; 66 a data file is missing, empty or unreadable; 69 the device library cannot be\n"
         "loaded; 70 an internal fault; 73 the count cannot be written; 74 reading or locking a\n"
         "file failed; 75 a file or the port's turn is held by others; 76 the device did not\n"
         "take a command; 79 a device library call did not return; 128 + n asked to end.\n"
         "\n"
         "More: README.txt beside the Windows program (packaging/windows/README.txt in the\n"
         "source), and README.md in the source.\n";
}

std::string VersionText() { return "portpulse " PORTPULSE_VERSION " (" PORTPULSE_PLATFORM ")\n"; }

std::string UsageLine() { return "usage: portpulse [--check | --version | --help]"; }

}  // namespace portpulse
