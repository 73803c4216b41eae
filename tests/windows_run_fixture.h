#pragma once

// What the cases that only the Windows builds have share. A suite whose name begins with "Windows"
// runs against the Windows builds alone.

#include <string>
#include <vector>

#include "tests/run_fixture.h"

namespace portpulse::testing {

class WindowsRunTest : public RunTest {};

// The event IDs of the entries that a run wrote to the event log, as wine traces the calls (with
// fixme+advapi in WINEDEBUG): "ReportEventW (source,type,category,id,...)".
inline std::vector<unsigned long> EventIds(const std::string& trace) {
  std::vector<unsigned long> ids;
  const std::string call = "ReportEventW (";
  for (size_t at = trace.find(call); at != std::string::npos; at = trace.find(call, at + 1)) {
    size_t field = at + call.size();
    for (int comma = 0; comma < 3 && field != std::string::npos; ++comma) {
      field = trace.find(',', field);
      if (field != std::string::npos) ++field;
    }
    if (field != std::string::npos) ids.push_back(std::stoul(trace.substr(field), nullptr, 16));
  }
  return ids;
}

}  // namespace portpulse::testing
