#include <dlfcn.h>

#include "os/library.h"

namespace portpulse {
namespace {

// dlerror() can be read once only, and a later successful call may clear it. Kept per thread, as
// the loader keeps its own: the hidden window's or a library's thread may load at the same time.
thread_local std::string last_error;

void NoteLoaderError(const char* fallback) {
  const char* message = dlerror();
  last_error = message != nullptr ? message : fallback;
}

}  // namespace

Library::EntryPoint Library::Find(const char* name) const {
  dlerror();
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) NoteLoaderError("no such entry point");
  return reinterpret_cast<EntryPoint>(symbol);
}

Library LoadLibraryFile(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) NoteLoaderError("unknown loader error");
  return Library(handle, path);
}

std::string LastLoaderError() { return last_error; }

}  // namespace portpulse
