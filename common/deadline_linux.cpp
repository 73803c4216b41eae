/*
 * Lets the deadline watch sleep and wake on the step word itself by futex; _exit ends the process
 * without running atexit handlers or static destructors.
 */
#include <unistd.h>

#include "common/deadline_platform.h"
#include "common/futex_linux.h"

namespace portpulse::deadline {

void SleepWhile(const std::atomic<uint32_t>& word, uint32_t seen, MonotonicNs until) {
  FutexWait(&word, seen, until);
}

void WakeWatch(std::atomic<uint32_t>& word) { FutexWakeAll(&word); }

void EndProcessNow(int status) { _exit(status); }

}  // namespace portpulse::deadline
