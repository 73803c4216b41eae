#pragma once

namespace portpulse {

/// Readies the process, first thing in main, before any library is loaded: a crash or a starter's
/// closed streams must not turn into a hang or into bytes sent where they do not belong, a write
/// that fails must fail as a write, requests to end the program are heard from here on
/// (end_requests.h), and the program's folder is known (program_folder.h). Raises RunError when
/// that cannot be done, so that the device is never touched without it.
void PrepareProcess();

}  // namespace portpulse
