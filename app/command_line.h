#pragma once

#include <string>

namespace portpulse {

/// What a start asks of the program. A start without arguments is a run that pulses and counts;
/// --test-pulse pulses on purpose without counting; any other argument makes it answer instead and
/// change nothing, so that asking the program about itself never moves a relay.
enum class Asked {
  kRun,        // no argument
  kTestPulse,  // --test-pulse: one whole pulse, the tally left as it is
  kHelp,       // --help, -h, /?
  kVersion,    // --version
  kCheck,      // --check: every step of a run that changes nothing (installation_check.h)
  kReset,      // --reset: the port's reset command alone, for a relay that stays on
  kUnknown,    // anything else
};

Asked ParseCommandLine(int argc, const char* const* argv);

/// What --help prints.
std::string HelpText();
/// What --version prints: "portpulse <version>", the platform and width, the licence.
std::string VersionText();
/// What a command line that the program does not take is told (ParseCommandLine gave kUnknown):
/// which argument it does not take and where to look, then the usage line; whole lines.
std::string RefusalText(int argc, const char* const* argv);

}  // namespace portpulse
