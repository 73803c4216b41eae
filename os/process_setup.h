#pragma once

#include "os/os_error.h"

namespace portpulse {

/// Readies the process, first thing in main, before any library is loaded: a crash, a missing
/// disk or a starter's closed standard streams must not turn into a hang, a dialog nobody clicks or
/// bytes sent where they do not belong; a write that fails fails as a write; what the device
/// library loads by bare name never comes from the working directory; the system does not slow
/// the process down as a background one. Returns what could not be done.
OsError ReadyTheProcess();

}  // namespace portpulse
