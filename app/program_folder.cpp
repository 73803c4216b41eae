/*
 * Turns the outcome of LocateProgram into a plain return or a RunError whose text depends on the
 * kind of failure.
 */
#include "app/program_folder.h"

#include "common/run_error.h"
#include "os/os_error.h"
#include "os/program_folder.h"

namespace portpulse {

void RequireProgramFolder() {
  const OsError& missing = LocateProgram();
  switch (missing.kind) {
    case OsError::Kind::kNone:
      return;
    case OsError::Kind::kNotStartedFromIt:
      throw RunError(Failure::kSoftware,
                     Describe("cannot find the program's folder", missing.subject,
                              "the program was not started from a file there (started from "
                              "memory, or moved or deleted since); nothing was read or written"));
    case OsError::Kind::kNamesNoFolder:
      throw RunError(Failure::kSoftware,
                     Describe("cannot find the program's folder", missing.subject,
                              "the path names no folder; nothing was read or written"));
    // Any other kind ends here, one added to OsError::Kind later included, so an unforeseen
    // failure raises instead of passing for success. The system's reason is given here; the two
    // cases above carry fixed explanations.
    default:
      throw RunError(
          Failure::kSoftware,
          WithOsReason("cannot find the program file \"" + missing.subject + "\"", missing));
  }
}

}  // namespace portpulse
