#include <dlfcn.h>
#include <link.h>

#include <memory>
#include <string>
#include <vector>

#include "os/file_system.h"
#include "os/library_search.h"
#include "os/program_folder.h"

namespace portpulse {
namespace {

// The directories of the loader's own search, in its order: LD_LIBRARY_PATH, the program's run
// path, the system's directories (ld.so.cache is not among them).
std::vector<std::string> LoaderSearchPath() {
  std::vector<std::string> directories;
  void* self = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size;
  if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return directories;
  std::unique_ptr<char[]> storage(new char[size.dls_size]);
  auto* info = reinterpret_cast<Dl_serinfo*>(storage.get());
  // Asked for the size a second time, into the buffer itself, as dlinfo(3) requires: that fills
  // in the buffer's dls_size and dls_cnt, which RTLD_DI_SERINFO then fills up to.
  dlinfo(self, RTLD_DI_SERINFOSIZE, info);
  if (dlinfo(self, RTLD_DI_SERINFO, info) != 0) return directories;
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    directories.emplace_back(info->dls_serpath[i].dls_name);
  }
  return directories;
}

// Loads the library into `library`; `looked_in` gets the places searched, for the report when it is
// not found.
OsError Load(const std::string& name, std::vector<LibraryPlace>& looked_in, Library& library) {
  // Beside the program first, so that the library shipped with it wins over any installed one.
  std::string beside = ProgramFilePath(name);
  if (IsFile(beside)) return LoadLibraryFile(beside, library);
  looked_in.push_back({LibraryPlace::Kind::kBesideProgram, ProgramFolder()});

  // Then the system's search, but never the working directory. An empty or relative element of
  // LD_LIBRARY_PATH (":/opt/x/lib", which `LD_LIBRARY_PATH=$LD_LIBRARY_PATH:/opt/x/lib` makes of
  // an empty variable) is looked up from the working directory, and so are the subdirectories
  // that the loader also searches below each element (glibc-hwcaps/..., tls, the machine's name),
  // which the search list does not show. So with any such element only the absolute directories
  // are searched, one by one, each for the library itself; the plain search, which also knows
  // ld.so.cache, is used only when every element is absolute.
  std::vector<std::string> absolute;
  bool any_relative = false;
  for (const std::string& directory : LoaderSearchPath()) {
    if (!directory.empty() && directory.front() == '/') {
      absolute.push_back(directory);
      looked_in.push_back({LibraryPlace::Kind::kSearchDirectory, directory});
    } else {
      any_relative = true;
    }
  }
  if (!any_relative) {
    looked_in.push_back({LibraryPlace::Kind::kLoaderCache, ""});
    return LoadLibraryFile(name, library);
  }
  for (const std::string& directory : absolute) {
    std::string path = directory + "/" + name;
    if (IsFile(path)) return LoadLibraryFile(path, library);
  }
  library = Library(nullptr, name);
  return {OsError::Kind::kNotThere, name};
}

}  // namespace

OsError LoadShippedLibrary(std::string_view stem, LibrarySearch& search) {
  search = LibrarySearch();
  search.file_name = "lib" + std::string(stem) + ".so";
  OsError error = Load(search.file_name, search.looked_in, search.library);
  search.path = search.library.path();
  return error;
}

}  // namespace portpulse
