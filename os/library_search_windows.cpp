#include <windows.h>

#include <cstdint>
#include <string>

#include "os/file_system.h"
#include "os/library_search.h"
#include "os/library_windows.h"
#include "os/os_error.h"
#include "os/program_folder.h"
#include "os/utf.h"

namespace portpulse {
namespace {

// The width a library file was built for, from the machine field of its PE header: 32 or 64, or 0
// when the file says neither.
int BitsOf(const std::string& path) {
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  unsigned char header[0x400] = {};
  DWORD got = 0;
  bool read = ReadFile(file, header, sizeof header, &got, /*lpOverlapped=*/nullptr);
  CloseHandle(file);
  if (!read || got < 0x40) return 0;
  uint32_t pe = header[0x3c] | header[0x3d] << 8 | header[0x3e] << 16 |
                static_cast<uint32_t>(header[0x3f]) << 24;
  if (pe > got - 6 || header[pe] != 'P' || header[pe + 1] != 'E') return 0;
  switch (header[pe + 4] | header[pe + 5] << 8) {
    case IMAGE_FILE_MACHINE_I386:
      return 32;
    case IMAGE_FILE_MACHINE_AMD64:
      return 64;
    default:
      return 0;
  }
}

// From the program directory, else from the system directory; never from the working directory,
// into `library`. When it cannot be loaded, `found` gets the path of the file that was there to
// load, or is empty when neither directory has one.
OsError LoadBesideProgramOrFromSystem(const std::string& name, Library& library,
                                      std::string& found) {
  bool searched = false;
  OsError error = LoadBySafeSearch(
      name, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32, library, searched);
  found.clear();
  if (searched && !error.failed()) return error;
  // Which file there is to load, in the search's order: to load it by full path where the system
  // lacks the search, and to name it in the report when it cannot be loaded.
  const std::string beside = ProgramFilePath(name);
  std::string system;
  // A system directory the system would not name is no place to look.
  if (!SystemDirectory(system).failed()) system += "\\" + name;
  found = IsFile(beside) ? beside : !system.empty() && IsFile(system) ? system : "";
  if (searched) return error;
  library = Library(nullptr, name);
  if (found.empty()) return {ERROR_MOD_NOT_FOUND, name};
  return LoadLibraryFile(found, library);
}

}  // namespace

OsError LoadShippedLibrary(std::string_view stem, LibrarySearch& search) {
  search = LibrarySearch();
  search.file_name = std::string(stem) + ".DLL";
  const std::string& name = search.file_name;
  std::string found;
  const OsError loaded = LoadBesideProgramOrFromSystem(name, search.library, found);
  if (!loaded.failed()) {
    search.path = search.library.path();
    return loaded;
  }
  search.path = found.empty() ? name : found;
  OsError error(loaded.code, search.path);
  if (loaded.code == ERROR_BAD_EXE_FORMAT && !found.empty()) {
    error.kind = OsError::Kind::kWrongFormat;
    search.found_bits = BitsOf(found);
  } else if (loaded.code == ERROR_MOD_NOT_FOUND && !found.empty()) {
    error.kind = OsError::Kind::kNeedsMissing;
  }
  if (found.empty()) {
    search.looked_in = {{LibraryPlace::Kind::kBesideProgram, ProgramFolder()}};
    if (std::string system; !SystemDirectory(system).failed()) {
      search.looked_in.push_back({LibraryPlace::Kind::kSystemDirectory, system});
    }
  }
  return error;
}

}  // namespace portpulse
