#pragma once

namespace portpulse {

/// Goes through every step of a run that leaves the device and the files as they are: the program
/// folder, the port number file and the commands made of its port, the port's turn (opened, not
/// taken), the tally (read, taken as a number, opened for writing and locked with nothing
/// written), the run record (kept or not), and the device library (found, loaded, its three entry
/// points bound and none called). Writes one line per step as it is done, with WriteOutput
/// (report.h), and returns 0. At the first step that fails it raises the RunError that a run would,
/// so that the report and the status are a run's.
int CheckInstallation();

}  // namespace portpulse
