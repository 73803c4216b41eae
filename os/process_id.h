#pragma once

namespace portpulse {

/// This process's id as the system gives it (in the PID namespace the process sees on Linux).
long ThisProcessId();

}  // namespace portpulse
