#pragma once

namespace portpulse {

/// Makes sure the system said which folder holds the program file, before anything is read,
/// written or loaded from there. Raises RunError (kSoftware) naming what the system said when it
/// did not: the run then touches nothing, not even the run record.
void RequireProgramFolder();

}  // namespace portpulse
