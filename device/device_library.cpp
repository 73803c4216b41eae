/*
 * Loads the device library on first use and hands every later caller the same loaded object. When
 * the search ends without a library, its outcome is turned into one line of report text: the cause
 * first, then the places searched, and that text is raised as a RunError.
 */
#include "device/device_library.h"

#include <string>

#include "common/run_error.h"
#include "os/library_search.h"
#include "os/os_error.h"

namespace portpulse {
namespace {

constexpr char kLibraryStem[] = "AduHid";

// The places a search looked in, as a report names them: the system's own places last, after
// "and".
std::string PlacesText(const std::vector<LibraryPlace>& places) {
  std::string text;
  for (const LibraryPlace& place : places) {
    const bool last_of_the_system = place.kind == LibraryPlace::Kind::kLoaderCache ||
                                    place.kind == LibraryPlace::Kind::kSystemDirectory;
    // The separator depends on the place about to be added, so a system place that comes first
    // gets no "and". A search directory "/a" followed by the loader's cache reads: "/a" and the
    // loader's cache (ld.so.cache).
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
std::string Reason(const LibrarySearch& search) {
  constexpr int kOwnBits = sizeof(void*) == 8 ? 64 : 32;
  std::string reason;
  switch (search.failure) {
    case LibrarySearch::Failure::kWrongFormat:
      // A width of 0, or one equal to this build's, leaves the reason empty, so the loader's own
      // error is reported below. A 64-bit build that found a 32-bit library advises the x86 build.
      if (search.found_bits != 0 && search.found_bits != kOwnBits) {
        reason = "it is a " + WidthText(search.found_bits) + " library and this is the " +
                 WidthText(kOwnBits) + " build of portpulse; use the " +
                 (kOwnBits == 64 ? "x86" : "x64") + " build, whose width matches";
      }
      break;
    case LibrarySearch::Failure::kNeedsMissing:
      reason = "a library that " + search.file_name + " needs is missing (" +
               OsErrorText(search.loader_error) + ")";
      break;
    case LibrarySearch::Failure::kNone:
    case LibrarySearch::Failure::kOther:
      break;
  }
  if (reason.empty()) {
    reason = search.loader_error.failed() ? OsErrorText(search.loader_error) : "not found";
  }
  if (!search.looked_in.empty()) reason += "; looked in " + PlacesText(search.looked_in);
  return reason;
}

}  // namespace

const Library& DeviceLibrary() {
  // If the initializer throws, the static stays uninitialized, so the next call searches again;
  // only a successful load is kept.
  static const Library library = [] {
    LibrarySearch search = LoadShippedLibrary(kLibraryStem);
    if (!search.library.loaded()) {
      throw RunError(Failure::kUnavailable,
                     Describe("cannot load device library", search.path, Reason(search)));
    }
    return search.library;
  }();
  return library;
}

}  // namespace portpulse
