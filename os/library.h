#pragma once

#include <string>
#include <utility>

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

  /// The entry point `name`, or nullptr when there is none; LastLoaderError() then says why.
  EntryPoint Find(const char* name) const;

  /// Sets `entry` to the entry point `name` as its own type; false when there is none.
  template <typename Fn>
  bool Bind(const char* name, Fn& entry) const {
    entry = reinterpret_cast<Fn>(Find(name));
    return entry != nullptr;
  }

 private:
  void* handle_ = nullptr;
  std::string path_;
};

/// Loads the library file at `path`. A name without a directory is looked up by the system's
/// library search on POSIX; on Windows `path` must be a full path, and what the library itself
/// loads is searched for beside it first. Not loaded() when it cannot be loaded.
Library LoadLibraryFile(const std::string& path);

/// The loader's reason for the last failed load or lookup on this thread (dlerror, GetLastError).
std::string LastLoaderError();

}  // namespace portpulse
