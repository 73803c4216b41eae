#pragma once

#include <string>

namespace portpulse {

/// What a start asks of the program. Only a start without arguments is a run that pulses; any
/// argument makes it answer instead and change nothing, so that asking the program about itself
/// never moves a relay.
enum class Asked {
  kRun,      // no argument
  kHelp,     // --help, -h, /?
  kVersion,  // --version
  kCheck,    // --check: every step of a run that changes nothing (installation_check.h)
  kUnknown,  // anything else
};

Asked ParseCommandLine(int argc, const char* const* argv);

/// What --help prints.
std::string HelpText();
/// What --version prints: "portpulse <version> (<platform and width>)".
std::string VersionText();
/// The one line for a command line the program does not take.
std::string UsageLine();

}  // namespace portpulse
