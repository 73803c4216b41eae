#include <dlfcn.h>

#include "os/library.h"

namespace portpulse {
namespace {

// The POSIX loader gives words and no code. dlerror() is read at once, on the thread that failed:
// the loader keeps it per thread, and a later call may clear it.
OsError LoaderError(const char* fallback, const std::string& subject) {
  const char* message = dlerror();
  return OsError::InWords(message != nullptr ? message : fallback, subject);
}

}  // namespace

Library::EntryPoint Library::Find(const char* name, OsError& error) const {
  dlerror();
  void* symbol = dlsym(handle_, name);
  error = symbol == nullptr ? LoaderError("no such entry point", path_) : OsError();
  return reinterpret_cast<EntryPoint>(symbol);
}

Library LoadLibraryFile(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Library(LoaderError("unknown loader error", path));
  return Library(handle, path);
}

}  // namespace portpulse
