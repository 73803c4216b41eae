#pragma once

#include <cstddef>
#include <string>

namespace portpulse {

/// How a report names what the system was asked for, where the error names the system's call.
struct CallWords {
  const char* call;
  const char* words;
};

/// The words that `table` gives `call`, or the call's own name where it gives none.
template <size_t N>
std::string WordsFor(const std::string& call, const CallWords (&table)[N]) {
  for (const CallWords& entry : table) {
    if (call == entry.call) return entry.words;
  }
  return call;
}

}  // namespace portpulse
