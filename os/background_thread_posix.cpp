#include <pthread.h>

#include "os/background_thread.h"

namespace portpulse {
namespace {

void* Run(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return nullptr;
}

}  // namespace

OsError StartBackgroundThread(void (*body)()) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return {static_cast<unsigned long>(error), "pthread_attr_init"};
  }
  // It waits, reports and ends the process, nothing more; the default 8 MiB would be address space
  // for nothing.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, Run, reinterpret_cast<void*>(body));
  pthread_attr_destroy(&attributes);
  return OsError::FromCode(static_cast<unsigned long>(error), "pthread_create");
}

}  // namespace portpulse
