// hostile_starter [option]... -- <program> [argument]...
// Starts a program the way a careless or hostile starter might:
//   --close <fd>      with descriptor <fd> closed
//   --pending <sig>   with signal <sig> blocked and already pending (it stays pending across exec)
//   --broken-stderr   with standard error a pipe whose reader has gone
//   --nofile <n>      with at most <n> open descriptors
//   --fsize <bytes>   with a file-size limit
//   --stderr <file>   with standard error appended to <file>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Limit(int resource, const char* value) {
  rlim_t n = std::strtoull(value, nullptr, 10);
  rlimit limit{n, n};
  if (setrlimit(resource, &limit) != 0) std::perror("setrlimit");
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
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
    } else {
      return 125;
    }
  }
  if (i + 1 >= argc) return 125;
  // Nothing else of ours reaches the program, so that a descriptor limit counts its own alone.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  execvp(argv[i + 1], argv + i + 1);
  return 127;
}
