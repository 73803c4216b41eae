/*
 * Leaves through _exit, or parks a thread in pause, looped because a handled signal wakes it.
 */
#include <unistd.h>

#include "os/process_end.h"

namespace portpulse {

void EndProcessNow(int status) { _exit(status); }

void AwaitProcessEnd() {
  for (;;) pause();
}

}  // namespace portpulse
