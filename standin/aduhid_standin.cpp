// A stand-in for the device maker's library, for tests, the demo and the benchmark only: a small
// device with 32 ports that "sk<n>" sets and "rk<n>" resets. When ADUHID_JOURNAL names a file,
// every call appends one line to it:
//
//   <monotonic ns> <pid> <entry point> <argument>=<value> ... result=<value> ports=<set ports>
//
// with the command bytes in hex, and a line "Load" when the library is loaded. It can be told to
// misbehave, each time in the way a failing library reports it:
//   ADUHID_FAIL_OPEN=1        OpenAduDevice gives the invalid handle -1
//   ADUHID_OPEN_RESULT=<n>    OpenAduDevice gives n (the writes then fail unless n is its own)
//   ADUHID_FAIL_WRITE=1       WriteAduDevice writes nothing, leaves the count at 0 and gives 0
//   ADUHID_CRASH_WRITE=1      WriteAduDevice faults (a write through a null pointer)
//   ADUHID_OPEN_DELAY_MS=<n>  OpenAduDevice takes n ms before it returns
//   ADUHID_OPEN_THREAD=1      OpenAduDevice starts a thread of its own that lives on, as libraries
//                             with a reader or watchdog thread do, and returns once it runs
//   ADUHID_HANG=<call>        the call never returns, after its journal line: open, set, reset
//                             (the write of a command that starts with s or r) or close
//   ADUHID_RAISE_IN_OPEN=<n>  OpenAduDevice raises signal n in its calling thread (POSIX)
//   ADUHID_UNBLOCK_SIGNALS=1  OpenAduDevice unblocks every signal in its calling thread, first
//                             thing, and leaves them so (POSIX), as libraries that set up signals
//                             of their own do
//   ADUHID_DEVICE_FILE=<file> opened when the library is loaded and kept open, as a library keeps
//                             its device open; each command taken is appended to it, one a line
//   ADUHID_SET_DELAY_MS=<n>   the write of a command that starts with s takes n ms, first thing
//   ADUHID_RESET_DELAY_MS=<n> the write of a command that starts with r returns n ms after its
//                             journal line: the device took it, the call is slow to come back
//   ADUHID_ALARM_IN_OPEN=<n>  OpenAduDevice installs a SIGALRM handler of its own and arms a timer
//                             that raises SIGALRM n ms later; CloseAduDevice journals how often
//                             the handler ran, as alarms=<count> (POSIX)
//   ADUHID_HANDLE_SIGNAL=<n>  OpenAduDevice installs a handler of its own for signal n, one that
//                             asks for the signal's context; CloseAduDevice journals how often it
//                             ran, as handled=<count> (POSIX)
//   ADUHID_FORK_IN_OPEN=<n>   OpenAduDevice forks a child that lives on for n ms (POSIX)
//   ADUHID_IGNORE_CTRL_C=1    OpenAduDevice tells the process to ignore Ctrl-C (Windows), as a
//                             library with a console of its own may
//   ADUHID_LOAD_BY_NAME=<dll> OpenAduDevice loads <dll> by its bare name, as a library that needs a
//                             part of its own does, and journals loaded=1 or loaded=0 (Windows)
//
// It uses the C library only, so that loading it costs the program as little as a plain C library
// would: the benchmark measures the program, not its stand-in.

#include "standin/aduhid_standin.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Lines of runs made at once must not mix: each line goes out in one append-only write.
#if defined(_WIN32)
#include <windows.h>
static long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }
static long long NowNs() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return counter.QuadPart / frequency.QuadPart * 1000000000LL +
         counter.QuadPart % frequency.QuadPart * 1000000000LL / frequency.QuadPart;
}
static void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }
static void UnblockSignalsIfAsked() {}
static void RaiseIfAsked() {}
static void AlarmIfAsked() {}
static void HandleSignalIfAsked() {}
static int Handled() { return 0; }
static void ForkIfAsked() {}
static int LoadByNameIfAsked() {
  const char* name = std::getenv("ADUHID_LOAD_BY_NAME");
  if (name == nullptr) return -1;
  return LoadLibraryA(name) != nullptr ? 1 : 0;
}
static int Alarms() { return 0; }
static void AppendLine(const char* path, const char* line, size_t size) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Append-only handles do not make concurrent appends atomic everywhere (wine), so the writers
  // take turns through a lock on a byte no line ever reaches.
  OVERLAPPED far_byte = {};
  far_byte.OffsetHigh = 0x40000000;
  LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte);
  LARGE_INTEGER end = {};
  SetFilePointerEx(file, end, nullptr, FILE_END);
  DWORD done = 0;
  WriteFile(file, line, static_cast<DWORD>(size), &done, nullptr);
  CloseHandle(file);  // releases the lock
}
static DWORD WINAPI IdleThread(void* running) {
  SetEvent(static_cast<HANDLE>(running));
  for (;;) Sleep(1000);
}
static void StartThread() {
  HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, IdleThread, running, 0, nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(running, INFINITE);
  CloseHandle(running);  // set once, and never touched again by the thread
  CloseHandle(thread);
}
typedef HANDLE DeviceFile;
static DeviceFile OpenDeviceFile(const char* path) {
  return CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
[[maybe_unused]] static void WriteDeviceFile(DeviceFile file, const char* bytes, size_t size) {
  DWORD done = 0;
  if (file != INVALID_HANDLE_VALUE)
    WriteFile(file, bytes, static_cast<DWORD>(size), &done, nullptr);
}
static const DeviceFile kNoDeviceFile = INVALID_HANDLE_VALUE;
// A pointer of a 64-bit process: whole only if the caller keeps all of it. Its low half is 1.
static const StandinHandle kValidHandle = sizeof(StandinHandle) == 8 ? 0x7ff000000001LL : 1;
#else
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
static long ProcessId() { return getpid(); }
static long long NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}
static void SleepMs(int ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}
static void AppendLine(const char* path, const char* line, size_t size) {
  int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  if (write(file, line, size) < 0) {
    // Nothing to be done: a journal line lost shows in the test that reads it.
  }
  close(file);
}
static void UnblockSignalsIfAsked() {
  if (const char* value = std::getenv("ADUHID_UNBLOCK_SIGNALS");
      value != nullptr && std::strcmp(value, "1") == 0) {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
  }
}
static void RaiseIfAsked() {
  if (const char* signal = std::getenv("ADUHID_RAISE_IN_OPEN")) raise(std::atoi(signal));
}
// A process's signal handler may run on any of its threads, not only the one that set it up: the
// counts are atomic (and lock-free, so safe in a handler).
static std::atomic<int> alarms{0};
static void OnAlarm(int) { alarms.fetch_add(1); }
static void AlarmIfAsked() {
  const char* delay = std::getenv("ADUHID_ALARM_IN_OPEN");
  if (delay == nullptr) return;
  struct sigaction handler = {};
  handler.sa_handler = OnAlarm;
  sigaction(SIGALRM, &handler, nullptr);
  int ms = std::atoi(delay);
  itimerval once = {{0, 0}, {ms / 1000, (ms % 1000) * 1000L}};
  setitimer(ITIMER_REAL, &once, nullptr);
}
static int Alarms() { return alarms; }
static std::atomic<int> handled{0};
static void OnSignal(int, siginfo_t* info, void*) {
  if (info != nullptr) handled.fetch_add(1);
}
static void HandleSignalIfAsked() {
  const char* signal = std::getenv("ADUHID_HANDLE_SIGNAL");
  if (signal == nullptr) return;
  struct sigaction handler = {};
  handler.sa_sigaction = OnSignal;
  handler.sa_flags = SA_SIGINFO;
  sigaction(std::atoi(signal), &handler, nullptr);
}
static int Handled() { return handled; }
static int LoadByNameIfAsked() { return -1; }
static void ForkIfAsked() {
  const char* life = std::getenv("ADUHID_FORK_IN_OPEN");
  if (life == nullptr) return;
  if (fork() == 0) {
    SleepMs(std::atoi(life));
    _exit(0);
  }
}
static void* IdleThread(void* running) {
  sem_post(static_cast<sem_t*>(running));
  for (;;) SleepMs(1000);
}
// Running means with its signal mask in place: a new thread holds every signal until it runs.
static void StartThread() {
  static sem_t running;
  sem_init(&running, 0, 0);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, IdleThread, &running) != 0) return;
  pthread_detach(thread);
  while (sem_wait(&running) != 0) {
  }
}
typedef int DeviceFile;
static DeviceFile OpenDeviceFile(const char* path) {
  return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
[[maybe_unused]] static void WriteDeviceFile(DeviceFile file, const char* bytes, size_t size) {
  if (file >= 0 && write(file, bytes, size) < 0) {
    // As above.
  }
}
static const DeviceFile kNoDeviceFile = -1;
static const StandinHandle kValidHandle = 1;
#endif

namespace {

constexpr StandinHandle kInvalidHandle = -1;

uint32_t set_ports = 0;
DeviceFile device_file = kNoDeviceFile;

bool Flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// A journal line under construction; what does not fit is cut, and the line still ends.
class Line {
 public:
  Line() { text_[0] = '\0'; }
  void Add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text_ + size_, sizeof text_ - size_, format, args);
    va_end(args);
    if (n > 0) size_ = std::min(sizeof text_ - 1, size_ + static_cast<size_t>(n));
  }
  void AddHex(const char* bytes, int32_t count) {
    static const char kDigits[] = "0123456789abcdef";
    // Room is kept for the ports that end every line.
    for (int32_t i = 0; i < count && size_ + 2 < sizeof text_ - 200; ++i) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      text_[size_++] = kDigits[c >> 4];
      text_[size_++] = kDigits[c & 15];
    }
    text_[size_] = '\0';
  }
  void Journal() {
    const char* path = std::getenv("ADUHID_JOURNAL");
    if (path == nullptr || *path == '\0') return;
    Add(" ports=");
    bool any = false;
    for (int port = 0; port < 32; ++port) {
      if (((set_ports >> port) & 1U) == 0) continue;
      Add(any ? ",%d" : "%d", port);
      any = true;
    }
    if (!any) Add("none");
    Add("\n");
    if (text_[size_ - 1] != '\n') text_[size_ - 1] = '\n';
    AppendLine(path, text_, size_);
  }

 private:
  char text_[1 << 16];  // left unfilled: only what a line uses is touched
  size_t size_ = 0;
};

// For ADUHID_HANG: a call that never comes back, as a library stuck in a driver.
void HangIf(const char* call) {
  const char* hang = std::getenv("ADUHID_HANG");
  if (hang == nullptr || std::strcmp(hang, call) != 0) return;
  for (;;) SleepMs(1000);
}

Line Begin(const char* call) {
  Line line;
  line.Add("%lld %ld %s", NowNs(), ProcessId(), call);
  return line;
}

// "sk<n>" and "rk<n>" with n a port number switch that port; anything else changes nothing.
[[maybe_unused]] void Apply(const char* command, int32_t count) {
  if (count < 3 || command[1] != 'k' || (command[0] != 's' && command[0] != 'r')) return;
  int port = 0;
  for (int32_t i = 2; i < count; ++i) {
    if (command[i] < '0' || command[i] > '9' || port > 31) return;
    port = port * 10 + (command[i] - '0');
  }
  if (port > 31) return;
  if (command[0] == 's') {
    set_ports |= 1U << port;
  } else {
    set_ports &= ~(1U << port);
  }
}

#if defined(ADUHID_NEEDS_PART)
// The variant that imports a library of its own, which the tests leave out.
extern "C" __declspec(dllimport) int AduHidPartVersion();
[[maybe_unused]] int part_version = AduHidPartVersion();
#endif

#if defined(ADUHID_NEEDS_SYMBOL)
// The variant that needs a function no loaded library has, called only once the port is reset: a
// loader that bound it lazily would fail there, in the middle of the run.
extern "C" void portpulse_standin_absent_function();
#endif

// Notes the moment the library is loaded, so that tests can tell a run that never loaded it.
struct LoadNote {
  LoadNote() {
    if (const char* path = std::getenv("ADUHID_DEVICE_FILE")) device_file = OpenDeviceFile(path);
    Begin("Load").Journal();
  }
} load_note;

}  // namespace

ADUHID_STANDIN_EXPORT StandinHandle ADUHID_STANDIN_CALL OpenAduDevice(int32_t unused) {
  // First, so that a thread it starts has no signal blocked either.
  UnblockSignalsIfAsked();
  if (const char* delay = std::getenv("ADUHID_OPEN_DELAY_MS")) SleepMs(std::atoi(delay));
  if (Flag("ADUHID_OPEN_THREAD")) StartThread();
#if defined(_WIN32)
  if (Flag("ADUHID_IGNORE_CTRL_C")) SetConsoleCtrlHandler(nullptr, TRUE);
#endif
  AlarmIfAsked();
  HandleSignalIfAsked();
  ForkIfAsked();
  const int loaded = LoadByNameIfAsked();
  StandinHandle handle = Flag("ADUHID_FAIL_OPEN") ? kInvalidHandle : kValidHandle;
  if (const char* result = std::getenv("ADUHID_OPEN_RESULT")) {
    handle = static_cast<StandinHandle>(std::strtoll(result, nullptr, 10));
  }
  Line line = Begin("OpenAduDevice");
  line.Add(" unused=%d result=%lld", unused, static_cast<long long>(handle));
  if (loaded >= 0) line.Add(" loaded=%d", loaded);
#if defined(_WIN32)
  // Whether a fault of the library's would bring up a dialog that nobody clicks.
  line.Add(" errormode=%u", static_cast<unsigned>(GetErrorMode()));
#endif
  line.Journal();
  HangIf("open");
  RaiseIfAsked();
  return handle;
}

#if !defined(ADUHID_OMIT_WRITE)
// Left out of a variant build, to show what the program does when an entry point is missing.
ADUHID_STANDIN_EXPORT int32_t ADUHID_STANDIN_CALL WriteAduDevice(StandinHandle handle,
                                                                 const char* bytes, int32_t count,
                                                                 int32_t* written,
                                                                 int32_t timeout_ms) {
  if (const char* delay = std::getenv("ADUHID_SET_DELAY_MS");
      delay != nullptr && count > 0 && bytes[0] == 's') {
    SleepMs(std::atoi(delay));
  }
  if (Flag("ADUHID_CRASH_WRITE")) {
    volatile int32_t* nowhere = nullptr;
    *nowhere = count;
  }
  Line line = Begin("WriteAduDevice");
  int32_t written_before = *written;
  int32_t result = 0;
  // A device that takes the set and not the reset: a relay that stays on.
  const bool refused =
      Flag("ADUHID_FAIL_WRITE") || (Flag("ADUHID_FAIL_RESET") && count > 0 && bytes[0] == 'r');
  if (handle == kValidHandle && !refused) {
    Apply(bytes, count);
    *written = count;
    result = 1;
    WriteDeviceFile(device_file, bytes, static_cast<size_t>(count));
    WriteDeviceFile(device_file, "\n", 1);
  }
  line.Add(" handle=%lld count=%d written=%d timeout=%d result=%d bytes=",
           static_cast<long long>(handle), count, written_before, timeout_ms, result);
  line.AddHex(bytes, count);
  line.Journal();
  if (const char* delay = std::getenv("ADUHID_RESET_DELAY_MS");
      delay != nullptr && count > 0 && bytes[0] == 'r') {
    SleepMs(std::atoi(delay));
  }
  if (count > 0) HangIf(bytes[0] == 's' ? "set" : bytes[0] == 'r' ? "reset" : "");
#if defined(ADUHID_NEEDS_SYMBOL)
  if (count > 0 && bytes[0] == 'r') portpulse_standin_absent_function();
#endif
  return result;
}
#endif

ADUHID_STANDIN_EXPORT int32_t ADUHID_STANDIN_CALL CloseAduDevice(StandinHandle handle) {
  Line line = Begin("CloseAduDevice");
  line.Add(" handle=%lld result=0 alarms=%d handled=%d", static_cast<long long>(handle), Alarms(),
           Handled());
  line.Journal();
  HangIf("close");
  return 0;
}
