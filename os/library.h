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
  /// A library that the loader could not load, and why.
  explicit Library(OsError why_not) : path_(why_not.subject), error_(std::move(why_not)) {}

  bool loaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  /// Why it is not loaded(): the loader's reason, about path().
  const OsError& error() const { return error_; }

  /// The entry point `name`, or nullptr when there is none, with `error` saying why.
  EntryPoint Find(const char* name, OsError& error) const;

  /// Sets `entry` to the entry point `name` as its own type; false, with `error`, when there is
  /// none.
  template <typename Fn>
  bool Bind(const char* name, Fn& entry, OsError& error) const {
    entry = reinterpret_cast<Fn>(Find(name, error));
    return entry != nullptr;
  }
  /// As above, for a caller to whom the reason makes no difference (an optional entry point).
  template <typename Fn>
  bool Bind(const char* name, Fn& entry) const {
    OsError error;
    return Bind(name, entry, error);
  }

 private:
  void* handle_ = nullptr;
  std::string path_;
  OsError error_;
};

/// Loads the library file at `path`. A name without a directory is looked up by the system's
/// library search on POSIX; on Windows `path` must be a full path, and what the library itself
/// loads is searched for beside it first. Not loaded(), with its error(), when it cannot be
/// loaded.
Library LoadLibraryFile(const std::string& path);

}  // namespace portpulse
