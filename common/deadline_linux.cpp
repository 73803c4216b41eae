#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "common/deadline_platform.h"

namespace portpulse::deadline {
namespace {

void* Run(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return nullptr;
}

}  // namespace

bool StartWatchThread(void (*body)()) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // It reports and ends the process, nothing more; the default 8 MiB would be address space for
  // nothing.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // It inherits the main thread's signal mask, which holds every request to end the program.
  int error = pthread_create(&thread, &attributes, Run, reinterpret_cast<void*>(body));
  pthread_attr_destroy(&attributes);
  return error == 0;
}

void SleepWhile(const std::atomic<uint32_t>& word, uint32_t seen, MonotonicNs until) {
  // An absolute time on the monotonic clock (FUTEX_WAIT_BITSET without FUTEX_CLOCK_REALTIME).
  timespec at{static_cast<time_t>(until / 1'000'000'000), static_cast<long>(until % 1'000'000'000)};
  syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, seen, until < 0 ? nullptr : &at, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void WakeWatch(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void EndProcessNow(int status) { _exit(status); }

}  // namespace portpulse::deadline
