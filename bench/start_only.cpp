// What starting and ending a C++ program costs when it carries what portpulse's code needs of the
// runtime (strings, numbers as text, exceptions) and is linked the same way; against start_only.c,
// the share of portpulse's start to set that is the language's runtime, not its own work.
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
  try {
    // Taken only when asked, so that the run does no work, but the runtime is linked as it is
    // for a program that throws and catches.
    if (argc > 1)
      throw std::runtime_error("asked to fail: " + std::string(argv[1]) + std::to_string(argc));
  } catch (const std::exception& error) {
    return static_cast<int>(std::string(error.what()).size() % 2) + 1;
  }
  return 0;
}
