#pragma once

// Finding and loading a library that the program ships beside itself, or that the system provides:
// beside the program first, then where the system keeps libraries, never the working directory.
// What was tried is returned as it was found, for the caller to report.

#include <string>
#include <string_view>
#include <vector>

#include "os/library.h"
#include "os/os_error.h"

namespace portpulse {

/// A place that was looked in for the library, and how it came to be searched.
struct LibraryPlace {
  enum class Kind {
    kBesideProgram,    // the program's own folder
    kSearchDirectory,  // a folder of the loader's own search (LD_LIBRARY_PATH, run path, system)
    kLoaderCache,      // the loader's cache of installed libraries (ld.so.cache); `path` is empty
    kSystemDirectory,  // the system's own library folder (System32)
  };
  Kind kind;
  std::string path;
};

/// What a search found, as far as it got.
struct LibrarySearch {
  Library library;
  /// The library's file name on this system (libAduHid.so, AduHid.DLL).
  std::string file_name;
  /// The file that the loader was asked for, or that was there to load (its name alone when
  /// none was there).
  std::string path;
  /// Where the file is no library this process can load: 32 or 64 for a library of that width, 0
  /// when its header says neither.
  int found_bits = 0;
  /// Where it was looked for, in the search's order; empty where `path` alone says it (the file
  /// beside the program, or on Windows any file that was found and could not be loaded).
  std::vector<LibraryPlace> looked_in;
};

/// Loads the library whose platform file name is made from `stem` (libAduHid.so, AduHid.DLL) into
/// `search`. Why not, about `search.path`: none there to load (kNotThere), the loader's reason
/// (kSystem), a file of another format (kWrongFormat, with `found_bits`), or one whose own
/// libraries are missing (kNeedsMissing).
OsError LoadShippedLibrary(std::string_view stem, LibrarySearch& search);

}  // namespace portpulse
