#include <dlfcn.h>

#include "os/library.h"

namespace portpulse {
namespace {

// The POSIX loader gives words and no code. dlerror() is read at once, on the thread that failed:
// the loader keeps it per thread, and a later call may clear it. `silent` where it gave none.
OsError LoaderError(OsError::Kind silent, const std::string& subject) {
  const char* message = dlerror();
  return message != nullptr ? OsError::InWords(message, subject) : OsError(silent, subject);
}

}  // namespace

OsError Library::Find(const char* name, EntryPoint& entry) const {
  dlerror();
  void* symbol = dlsym(handle_, name);
  entry = reinterpret_cast<EntryPoint>(symbol);
  return symbol == nullptr ? LoaderError(OsError::Kind::kNotThere, path_) : OsError();
}

OsError LoadLibraryFile(const std::string& path, Library& library) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  library = Library(handle, path);
  return handle == nullptr ? LoaderError(OsError::Kind::kSystem, path) : OsError();
}

}  // namespace portpulse
