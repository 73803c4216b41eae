/*
 * Escapes the prefix and `what` together, so that the result stays one line.
 */
#include "common/report.h"
#include "common/report_text.h"

namespace portpulse {

std::string ReportLineFor(std::string_view what) {
  std::string line = "portpulse: ";
  line.append(what);
  return ShownText(line);
}

}  // namespace portpulse
