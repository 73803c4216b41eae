/*
 * Gives the process id, cast from Windows' unsigned DWORD to long.
 */
#include <windows.h>

#include "os/process_id.h"

namespace portpulse {

long ThisProcessId() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace portpulse
