#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "common/run_error.h"
#include "datafiles/program_dir.h"
#include "device/library.h"

namespace portpulse {
namespace {

constexpr char kLibraryFileName[] = "libAduHid.so";

struct LoadedLibrary {
  void* handle;
  std::string path;  // what the loader was asked for, for reports
};

std::string LoaderMessage() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown loader error";
}

LoadedLibrary Load() {
  // Beside the program first, so that the library shipped with it wins over any installed one.
  std::string path = ProgramFilePath(kLibraryFileName);
  if (access(path.c_str(), F_OK) != 0) path = kLibraryFileName;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw RunError(Failure::kUnavailable,
                   Describe("cannot load device library", path, LoaderMessage()));
  }
  return {handle, path};
}

}  // namespace

EntryPoint FindDeviceEntryPoint(const char* name) {
  static const LoadedLibrary library = Load();
  dlerror();
  void* symbol = dlsym(library.handle, name);
  if (symbol == nullptr) {
    throw RunError(Failure::kUnavailable,
                   Describe(std::string("cannot find ") + name + " in device library", library.path,
                            LoaderMessage()));
  }
  return reinterpret_cast<EntryPoint>(symbol);
}

}  // namespace portpulse
