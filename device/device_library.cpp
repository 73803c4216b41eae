/*
 * Loads the device library on the first call of DeviceLibrary and hands the same object to later
 * callers. A failed load becomes a RunError whose text is built here from two things: the error's
 * kind, which picks the wording, and the search record, which supplies the file's width and the
 * places tried.
 */
#include "device/device_library.h"

#include <string>

#include "common/report_text.h"
#include "common/run_error.h"
#include "os/library_search.h"
#include "os/os_error.h"

namespace portpulse {
namespace {

// The places a search looked in, as a report names them: the system's own places last, after
// "and".
std::string PlacesText(const std::vector<LibraryPlace>& places) {
  std::string text;
  for (const LibraryPlace& place : places) {
    const bool last_of_the_system = place.kind == LibraryPlace::Kind::kLoaderCache ||
                                    place.kind == LibraryPlace::Kind::kSystemDirectory;
    // The first place gets no separator, whatever its kind. A program directory, a search
    // directory and the cache read as: A (beside the program), B and the loader's cache.
    if (!text.empty()) text += last_of_the_system ? " and " : ", ";
    switch (place.kind) {
      case LibraryPlace::Kind::kBesideProgram:
        text += "\"" + place.path + "\" (beside the program)";
        break;
      case LibraryPlace::Kind::kLoaderCache:
        text += "the loader's cache (ld.so.cache)";
        break;
      case LibraryPlace::Kind::kSearchDirectory:
      case LibraryPlace::Kind::kSystemDirectory:
        text += "\"" + place.path + "\"";
        break;
    }
  }
  return text;
}

std::string WidthText(int bits) { return bits == 64 ? "64-bit (x64)" : "32-bit (x86)"; }

// Why the library could not be loaded, as the report says it.
std::string Reason(const LibrarySearch& search, const OsError& error) {
  constexpr int kOwnBits = sizeof(void*) == 8 ? 64 : 32;
  std::string reason;
  switch (error.kind) {
    case OsError::Kind::kWrongFormat:
      // A width of 0, or one equal to this build's, explains nothing, so the reason stays empty
      // and the general wording below takes over.
      if (search.found_bits != 0 && search.found_bits != kOwnBits) {
        reason = "it is a " + WidthText(search.found_bits) + " library and this is the " +
                 WidthText(kOwnBits) + " build of portpulse; use the " +
                 (kOwnBits == 64 ? "x86" : "x64") + " build, whose width matches";
      }
      break;
    case OsError::Kind::kNeedsMissing:
      reason = "a library that " + search.file_name + " needs is missing (" +
               GivenReason(OsErrorText(error)) + ")";
      break;
    default:
      break;
  }
  if (reason.empty()) {
    reason = error.kind == OsError::Kind::kNotThere ? "not found" : GivenReason(OsErrorText(error));
  }
  if (!search.looked_in.empty()) reason += "; looked in " + PlacesText(search.looked_in);
  return reason;
}

}  // namespace

const Library& DeviceLibrary() {
  // A throw leaves the static uninitialised, so a later call searches again; after a success the
  // reference stays valid until static destruction.
  static const Library library = [] {
    LibrarySearch search;
    if (OsError error = LoadShippedLibrary(kDeviceLibraryStem, search); error.failed()) {
      throw RunError(Failure::kUnavailable,
                     Describe("cannot load device library", search.path, Reason(search, error)));
    }
    return search.library;
  }();
  return library;
}

}  // namespace portpulse
