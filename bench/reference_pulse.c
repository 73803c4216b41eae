/* The practical limit of a run: the same system calls as portpulse, in the same order, with
 * nothing else. It reads the port text and the tally (up to the first CR), advances the tally
 * under flock, writes it over the old line, flushes and cuts the file, loads the stand-in from its
 * own directory, opens the device, sends the set command, sleeps to 300 ms on the monotonic clock,
 * sends the reset command and closes the device. Built twice: with REFERENCE_SETUP 1 it first does
 * the system work that portpulse does of its own before the tally (the requests' mask and a
 * handler for each, one thread that takes them in slices, and the port's lock file for taking
 * turns, locked with a record lock, its word read and written back in place); with 0 it does none. No checks beyond what keeps it from
 * crashing. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

typedef int32_t (*OpenFn)(int32_t);
typedef int32_t (*WriteFn)(int32_t, const char*, int32_t, int32_t*, int32_t);
typedef int32_t (*CloseFn)(int32_t);

static size_t FirstLine(int fd, char* line, size_t size) {
  ssize_t got = pread(fd, line, size - 1, 0);
  if (got < 0) got = 0;
  line[got] = '\0';
  char* cr = strchr(line, '\r');
  return cr != NULL ? (size_t)(cr - line) : (size_t)got;
}

#if REFERENCE_SETUP
static sigset_t requests;

static void OnRequest(int signal) { (void)signal; }

static void* HearRequests(void* unused) {
  (void)unused;
  for (;;) {
    siginfo_t info;
    struct timespec slice = {0, 100000000};
    if (sigtimedwait(&requests, &info, &slice) > 0) _exit(128 + info.si_signo);
  }
  return NULL;
}

static void StartThread(void* (*body)(void*)) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  pthread_create(&thread, &attributes, body, NULL);
  pthread_attr_destroy(&attributes);
}

/* What portpulse has of its own before the tally changes. Returns the port's lock file, held. */
static int SetUp(void) {
  static const int kSignals[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                                 SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
  sigemptyset(&requests);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaddset(&requests, kSignals[i]);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&requests, signal);
  pthread_sigmask(SIG_SETMASK, &requests, NULL);
  struct timespec none = {0, 0};
  siginfo_t info;
  sigtimedwait(&requests, &info, &none);
  struct sigaction handler;
  memset(&handler, 0, sizeof handler);
  handler.sa_handler = OnRequest;
  handler.sa_mask = requests;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&requests, signal) == 1) sigaction(signal, &handler, NULL);
  }
  StartThread(HearRequests);
  const char* path = "/run/lock/portpulse-bench-reference.lock";
  int turn = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (turn < 0) {
    turn = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    fchmod(turn, 0666);
  }
  struct stat info_of;
  fstat(turn, &info_of);
  struct flock whole;
  memset(&whole, 0, sizeof whole);
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  fcntl(turn, F_SETLK, &whole);
  struct stat there;
  lstat(path, &there);
  long long stamp = 0;
  struct iovec into = {&stamp, sizeof stamp};
  preadv(turn, &into, 1, 0);
  fstat(turn, &info_of);
  pwritev(turn, &into, 1, 0);
  return turn;
}
#endif

int main(void) {
#if REFERENCE_SETUP
  int turn = SetUp();
#endif
  char dir[4096];
  ssize_t length = readlink("/proc/self/exe", dir, sizeof dir - 64);
  if (length <= 0) return 1;
  dir[length] = '\0';
  *strrchr(dir, '/') = '\0';
  char path[4200];

  char port[256];
  snprintf(path, sizeof path, "%s/Port Number.txt", dir);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  size_t port_length = FirstLine(fd, port, sizeof port);
  close(fd);

  snprintf(path, sizeof path, "%s/Drovik Tally.txt", dir);
  fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  flock(fd, LOCK_EX);
  char tally[256];
  FirstLine(fd, tally, sizeof tally);
  char line[64];
  int line_length = snprintf(line, sizeof line, " %lld \r\n", (long long)strtod(tally, NULL) + 1);
  if (pwrite(fd, line, (size_t)line_length, 0) != line_length) return 1;
  fdatasync(fd);
  if (ftruncate(fd, line_length) != 0) return 1;
  close(fd);

  snprintf(path, sizeof path, "%s/libAduHid.so", dir);
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 1;
  /* The POSIX way to take a function from dlsym without converting an object pointer. */
  OpenFn open_device;
  WriteFn write_device;
  CloseFn close_device;
  *(void**)(&open_device) = dlsym(library, "OpenAduDevice");
  *(void**)(&write_device) = dlsym(library, "WriteAduDevice");
  *(void**)(&close_device) = dlsym(library, "CloseAduDevice");
  char command[260];
  int32_t handle = open_device(1);
  int32_t written = 0;
  snprintf(command, sizeof command, "sk%.*s", (int)port_length, port);
  write_device(handle, command, (int32_t)(port_length + 2), &written, 500);
  struct timespec due;
  clock_gettime(CLOCK_MONOTONIC, &due);
  due.tv_nsec += 300000000L;
  if (due.tv_nsec >= 1000000000L) {
    due.tv_sec += 1;
    due.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) != 0) {
  }
  written = 0;
  command[0] = 'r';
  write_device(handle, command, (int32_t)(port_length + 2), &written, 500);
  close_device(handle);
#if REFERENCE_SETUP
  close(turn);
#endif
  return 0;
}
