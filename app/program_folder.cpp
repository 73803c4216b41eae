#include "app/program_folder.h"

#include "common/run_error.h"
#include "os/os_error.h"
#include "os/program_dir.h"

namespace portpulse {

void RequireProgramFolder() {
  const ProgramPlace& place = LocateProgram();
  switch (place.missing) {
    case ProgramPlace::Missing::kNone:
      return;
    case ProgramPlace::Missing::kSystemCannotSay:
      throw RunError(Failure::kSoftware,
                     WithOsReason("cannot find the program file \"" + place.error.subject + "\"",
                                  place.error));
    case ProgramPlace::Missing::kNotThere:
      throw RunError(Failure::kSoftware,
                     Describe("cannot find the program's folder", place.file,
                              "the program was not started from a file there (started from "
                              "memory, or moved or deleted since); nothing was read or written"));
    case ProgramPlace::Missing::kNoFolder:
      throw RunError(Failure::kSoftware,
                     Describe("cannot find the program's folder", place.file,
                              "the path names no folder; nothing was read or written"));
  }
}

}  // namespace portpulse
