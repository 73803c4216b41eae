#include <windows.h>

#include <cstdint>
#include <string>

#include "common/run_error.h"
#include "device/device_library.h"
#include "os/file_system.h"
#include "os/library_windows.h"
#include "os/os_error.h"
#include "os/program_dir.h"
#include "os/utf.h"

namespace portpulse {
namespace {

constexpr char kLibraryFileName[] = "AduHid.DLL";

// The width a library file was built for, from the machine field of its PE header.
std::string WidthOf(const std::string& path) {
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  unsigned char header[0x400] = {};
  DWORD got = 0;
  bool read = ReadFile(file, header, sizeof header, &got, /*lpOverlapped=*/nullptr);
  CloseHandle(file);
  if (!read || got < 0x40) return "";
  uint32_t pe = header[0x3c] | header[0x3d] << 8 | header[0x3e] << 16 |
                static_cast<uint32_t>(header[0x3f]) << 24;
  if (pe > got - 6 || header[pe] != 'P' || header[pe + 1] != 'E') return "";
  switch (header[pe + 4] | header[pe + 5] << 8) {
    case IMAGE_FILE_MACHINE_I386:
      return "32-bit (x86)";
    case IMAGE_FILE_MACHINE_AMD64:
      return "64-bit (x64)";
    default:
      return "";
  }
}

std::string Reason(DWORD error, const std::string& found) {
  const std::string own_width = sizeof(void*) == 8 ? "64-bit (x64)" : "32-bit (x86)";
  if (error == ERROR_BAD_EXE_FORMAT && !found.empty()) {
    std::string width = WidthOf(found);
    if (!width.empty() && width != own_width) {
      return "it is a " + width + " library and this is the " + own_width +
             " build of portpulse; use the " + (sizeof(void*) == 8 ? "x86" : "x64") +
             " build, whose width matches";
    }
  }
  if (error == ERROR_MOD_NOT_FOUND && !found.empty()) {
    return "a library that AduHid.DLL needs is missing (" + OsErrorText(error, found) + ")";
  }
  return OsErrorText(error, found.empty() ? kLibraryFileName : found);
}

// From the program directory, else from the system directory; never from the working directory.
// When it cannot be loaded, `found` gets the path of the file that was there to load, or is empty
// when neither directory has one.
Library LoadBesideProgramOrFromSystem(const std::string& name, std::string& found) {
  Library library;
  const bool searched = LoadBySafeSearch(
      name, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32, library);
  found.clear();
  if (library.loaded()) return library;
  // Which file there is to load, in the search's order: to load it by full path where the system
  // lacks the search, and to name it in the report when it cannot be loaded.
  const std::string beside = ProgramFilePath(name);
  const std::string system = SystemDirectory() + "\\" + name;
  found = IsFile(beside) ? beside : IsFile(system) ? system : "";
  if (searched) return library;
  if (found.empty()) return NotLoaded(name, ERROR_MOD_NOT_FOUND);
  return LoadLibraryFile(found);
}

}  // namespace

const Library& DeviceLibrary() {
  static const Library library = [] {
    std::string found;
    Library loaded = LoadBesideProgramOrFromSystem(kLibraryFileName, found);
    if (!loaded.loaded()) {
      std::string reason = Reason(LastLoaderErrorCode(), found);
      if (found.empty()) {
        // Nothing to load in either place: say which they are.
        reason += "; looked in \"" + ProgramDirectory() + "\" (beside the program) and \"" +
                  SystemDirectory() + "\"";
      }
      throw RunError(
          Failure::kUnavailable,
          Describe("cannot load device library", found.empty() ? kLibraryFileName : found, reason));
    }
    return loaded;
  }();
  return library;
}

}  // namespace portpulse
