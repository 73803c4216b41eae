#pragma once

#include <string>

#include "os/monotonic_clock.h"

namespace portpulse {

/// A lock that every process on the machine finds by its name, whatever its account or session,
/// with one stamp on the monotonic clock that whoever holds the lock reads and sets.
///
/// It belongs to the process that took it alone: it is let go when that process ends, however it
/// ends (a kill, a crash), and a child that the process forks does not hold it. On Linux it lives
/// in a System V shared memory segment (`ipcs -m` lists it), which no other account can shrink
/// under the program and which costs no descriptor; on Windows in a file in the machine's
/// ProgramData folder. What another account made of it, or made unusable, is refused with a
/// reason, never trusted further than a wait.
class MachineLock {
 public:
  MachineLock() = default;
  MachineLock(MachineLock&& other) noexcept;
  MachineLock& operator=(MachineLock&& other) noexcept;
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;
  /// Lets go of the lock if it is held.
  ~MachineLock();

  /// Opens the lock `name` (letters, digits and '-'), making it when no process has yet. When that
  /// cannot be done it is not open(), and `reason` says why.
  static MachineLock Open(const std::string& name, std::string& reason);

  bool is_open() const;
  /// Where the lock lives, for reports: a shared memory key (Linux) or a path (Windows).
  const std::string& where() const { return where_; }

  /// Takes the lock if nobody holds it; true when it was taken.
  bool TryTake();
  /// Takes the lock, waiting for as long as that takes: the caller bounds the wait. Returns "" once
  /// it is held, or the system's reason why it cannot be.
  std::string Take();
  /// The process id of the holder, or 0 when it is not known.
  long Holder() const;
  /// Lets go of the lock; nothing when it is not held.
  void Release();

  /// The stamp: 0 until a holder sets it. Read and set only while the lock is held.
  MonotonicNs Stamp() const;
  void SetStamp(MonotonicNs stamp);

 private:
  /// Lets go of what the open lock holds of the system's (the segment, the handle).
  void Close();

  void* state_ = nullptr;  // the mapped segment (Linux), the file's HANDLE (Windows)
  bool held_ = false;
  std::string where_;
};

}  // namespace portpulse
