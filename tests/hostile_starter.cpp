// hostile_starter [option]... -- <program> [argument]...
// Starts a program the way a careless or hostile starter might:
//   --close <fd>      with descriptor <fd> closed
//   --pending <sig>   with signal <sig> blocked and already pending (it stays pending across exec)
//   --broken-stderr   with standard error a pipe whose reader has gone
//   --nofile <n>      with at most <n> open descriptors
//   --fsize <bytes>   with a file-size limit
//   --stderr <file>   with standard error appended to <file>
//   --nproc <n>       with at most <n> processes and threads for its user
//   --as <bytes>      with at most <bytes> of address space
//   --block <sig>     with signal <sig> blocked
//   --core <bytes>    with a core-size limit (0 for none, or "unlimited")
//   --memfd           from memory: a copy of the program in a memfd, started with fexecve

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Limit(int resource, const char* value) {
  rlim_t n =
      std::strcmp(value, "unlimited") == 0 ? RLIM_INFINITY : std::strtoull(value, nullptr, 10);
  rlimit limit{n, n};
  if (setrlimit(resource, &limit) != 0) std::perror("setrlimit");
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  bool from_memory = false;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const char* option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (std::strcmp(option, "--close") == 0) {
      close(std::atoi(value));
      ++i;
    } else if (std::strcmp(option, "--pending") == 0) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, std::atoi(value));
      sigprocmask(SIG_BLOCK, &one, nullptr);
      raise(std::atoi(value));
      ++i;
    } else if (std::strcmp(option, "--block") == 0) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, std::atoi(value));
      sigprocmask(SIG_BLOCK, &one, nullptr);
      ++i;
    } else if (std::strcmp(option, "--core") == 0) {
      Limit(RLIMIT_CORE, value);
      ++i;
    } else if (std::strcmp(option, "--broken-stderr") == 0) {
      int ends[2];
      if (pipe(ends) != 0) return 125;
      close(ends[0]);
      dup2(ends[1], STDERR_FILENO);
      close(ends[1]);
    } else if (std::strcmp(option, "--nofile") == 0) {
      Limit(RLIMIT_NOFILE, value);
      ++i;
    } else if (std::strcmp(option, "--stderr") == 0) {
      int fd = open(value, O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 125;
      close(fd);
      ++i;
    } else if (std::strcmp(option, "--fsize") == 0) {
      Limit(RLIMIT_FSIZE, value);
      ++i;
    } else if (std::strcmp(option, "--nproc") == 0) {
      Limit(RLIMIT_NPROC, value);
      ++i;
    } else if (std::strcmp(option, "--as") == 0) {
      Limit(RLIMIT_AS, value);
      ++i;
    } else if (std::strcmp(option, "--memfd") == 0) {
      from_memory = true;
    } else {
      return 125;
    }
  }
  if (i + 1 >= argc) return 125;
  // Nothing else of ours reaches the program, so that a descriptor limit counts its own alone.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (from_memory) {
    int program = open(argv[i + 1], O_RDONLY | O_CLOEXEC);
    int copy = memfd_create("portpulse", MFD_CLOEXEC);
    struct stat info;
    if (program < 0 || copy < 0 || fstat(program, &info) != 0 ||
        sendfile(copy, program, nullptr, static_cast<size_t>(info.st_size)) != info.st_size) {
      return 125;
    }
    extern char** environ;
    fexecve(copy, argv + i + 1, environ);
    return 127;
  }
  execvp(argv[i + 1], argv + i + 1);
  return 127;
}
