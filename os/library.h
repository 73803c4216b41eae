#pragma once

#include <string>
#include <utility>

#include "os/os_error.h"

namespace portpulse {

/// A library loaded at run time and kept loaded for the rest of the run. Its entry points are
/// looked up by name and cast to their own types in one place, here.
class Library {
 public:
  /// An entry point before it is cast to its own type: the one function pointer type that casts to
  /// any other.
  using EntryPoint = void (*)();

  Library() = default;
  /// `handle` is the system's (dlopen, LoadLibraryExW); `path` is what the loader was asked for,
  /// for reports.
  Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  bool loaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }

  /// The entry point `name` into `entry`; nullptr, with why, when there is none (kNotThere where
  /// the loader gave no words).
  OsError Find(const char* name, EntryPoint& entry) const;

  /// Sets `entry` to the entry point `name` as its own type, or to nullptr with why, as Find.
  template <typename Fn>
  OsError Bind(const char* name, Fn& entry) const {
    EntryPoint found = nullptr;
    OsError error = Find(name, found);
    entry = reinterpret_cast<Fn>(found);
    return error;
  }

 private:
  void* handle_ = nullptr;
  std::string path_;
};

/// Loads the library file at `path` into `library`. A name without a directory is looked up by
/// the system's library search on POSIX; on Windows `path` must be a full path, and what the
/// library itself loads is searched for beside it first. The loader's reason, about `path`, when
/// it cannot be loaded (kSystem with no code or words where it gave none).
OsError LoadLibraryFile(const std::string& path, Library& library);

}  // namespace portpulse
