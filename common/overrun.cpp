/*
 * Takes the line and status out of `error` at once, so the error need not outlive the Overrun.
 */
#include "common/overrun.h"

#include "common/report_text.h"

namespace portpulse {

Overrun::Overrun(const RunError& error)
    : report_line_(ReportLineFor(error.what())), status_(static_cast<int>(error.failure())) {}

}  // namespace portpulse
