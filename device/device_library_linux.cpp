#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/program_dir.h"
#include "common/run_error.h"
#include "device/device_library.h"

namespace portpulse {
namespace {

constexpr char kLibraryFileName[] = "libAduHid.so";

bool IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The directories of the loader's own search, in its order: LD_LIBRARY_PATH, the program's run
// path, the system's directories (ld.so.cache is not among them).
std::vector<std::string> LoaderSearchPath() {
  std::vector<std::string> directories;
  void* self = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size;
  if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return directories;
  std::unique_ptr<char[]> storage(new char[size.dls_size]);
  auto* info = reinterpret_cast<Dl_serinfo*>(storage.get());
  dlinfo(self, RTLD_DI_SERINFOSIZE, info);
  if (dlinfo(self, RTLD_DI_SERINFO, info) != 0) return directories;
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    directories.emplace_back(info->dls_serpath[i].dls_name);
  }
  return directories;
}

Library Load() {
  // Beside the program first, so that the library shipped with it wins over any installed one.
  std::string beside = ProgramFilePath(kLibraryFileName);
  if (IsFile(beside)) return LoadLibraryFile(beside);

  // Then the system's search, but never the working directory. An empty or relative element of
  // LD_LIBRARY_PATH (":/opt/x/lib", which `LD_LIBRARY_PATH=$LD_LIBRARY_PATH:/opt/x/lib` makes of
  // an empty variable) is looked up from the working directory. When such an element would find
  // the library, only the absolute directories are searched, one by one; otherwise the plain
  // search, which also knows ld.so.cache, finds nothing through them.
  std::vector<std::string> absolute;
  bool relative_finds_it = false;
  for (const std::string& directory : LoaderSearchPath()) {
    if (!directory.empty() && directory.front() == '/') {
      absolute.push_back(directory);
    } else if (IsFile((directory.empty() ? "." : directory) + "/" + kLibraryFileName)) {
      relative_finds_it = true;
    }
  }
  if (!relative_finds_it) return LoadLibraryFile(kLibraryFileName);
  for (const std::string& directory : absolute) {
    std::string path = directory + "/" + kLibraryFileName;
    if (IsFile(path)) return LoadLibraryFile(path);
  }
  return Library(nullptr, kLibraryFileName);
}

}  // namespace

const Library& DeviceLibrary() {
  static const Library library = [] {
    Library loaded = Load();
    if (!loaded.loaded()) {
      std::string reason = LastLoaderError();
      if (reason.empty()) reason = "not beside the program nor in the system's library path";
      throw RunError(Failure::kUnavailable,
                     Describe("cannot load device library", loaded.path(), reason));
    }
    return loaded;
  }();
  return library;
}

}  // namespace portpulse
