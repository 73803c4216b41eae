#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "os/os_error.h"

namespace portpulse {

/// Why a machine lock could not be opened or taken, as the system showed it, for the caller to
/// report.
struct LockTrouble {
  enum class Kind {
    kNone,
    kNotThere,        // no lock file yet (a lock opened only if it is there)
    kSystem,          // the system refused: `error` (its code, and the path asked about)
    kFolderMissing,   // the machine's lock folder `error.subject` is not there
    kFolderClosed,    // no file can be made in the lock folder `error.subject`: `error.code`
    kFolderNotPlain,  // the lock folder `error.subject` is a link or a file, not a folder
    kNotALockFile,    // what is at the lock's path is no lock file: `found` says what it seemed
    kMadeAndRemoved,  // its file was made and removed again and again by something else
    kReplaced,        // its file was replaced again and again by something else
  };
  /// For kNotALockFile: what the system said is at the path.
  enum class Found {
    kLinkFolderOrFifo,  // it would not open it as a file
    kOtherFile,         // a FIFO, a device, a second name of another file, or another size
    kLinkOrOtherFile,   // a link, or a file of something else (Windows)
  };
  LockTrouble() = default;
  LockTrouble(Kind kind, OsError error = {}, Found found = Found::kOtherFile)
      : kind(kind), error(std::move(error)), found(found) {}
  Kind kind = Kind::kNone;
  OsError error;
  Found found = Found::kOtherFile;
  bool troubled() const { return kind != Kind::kNone && kind != Kind::kNotThere; }
};

/// A lock that every process on the machine finds by its name, whatever its account or session,
/// with one stamp that whoever holds the lock reads and sets, on the clock that Now() reads.
///
/// It belongs to the process that took it alone, and the kernel keeps it: it is let go when that
/// process ends, however it ends (a kill, a crash), a child that the process forks does not hold
/// it, and it means the same in every PID, IPC and time namespace that sees the file. It is a
/// record lock on a small file of its own: on Linux in the machine's lock folder, /run/lock (a
/// classic POSIX lock, fcntl), on Windows in the machine's ProgramData folder (a byte-range lock).
/// What another account made of it, or made unusable, is refused with a reason, never trusted
/// further than a wait.
class MachineLock {
 public:
  /// A moment on the stamps' clock, in nanoseconds: on Linux the wall clock, which no time
  /// namespace shifts; on Windows the machine's one monotonic clock.
  using StampNs = int64_t;
  static StampNs Now();

  MachineLock() = default;
  MachineLock(MachineLock&& other) noexcept;
  MachineLock& operator=(MachineLock&& other) noexcept;
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;
  /// Lets go of the lock if it is held.
  ~MachineLock();

  /// Opens the lock `name` (letters, digits and '-'), making its file when there is none yet. When
  /// that cannot be done it is not open(), and `trouble` says why.
  static MachineLock Open(const std::string& name, LockTrouble& trouble);
  /// Opens the lock `name` only if its file is there, making nothing. When it is not open(),
  /// `trouble` says why (kNotThere when the file is not there).
  static MachineLock OpenExisting(const std::string& name, LockTrouble& trouble);
  /// Whether Open could make the file of the lock `name` where there is none, found without making
  /// anything: kNone, or what Open would meet (the folder missing, not plain, or closed to this
  /// account), with the path it names.
  static LockTrouble CouldMake(const std::string& name);

  bool is_open() const;
  /// Where the lock lives, for reports: its file's path.
  const std::string& where() const { return where_; }

  /// Takes the lock if nobody holds it; true when it was taken. When it was not, `trouble` says
  /// why, or is kNone when another holds it.
  bool TryTake(LockTrouble& trouble);
  /// Takes the lock, waiting for as long as that takes: the caller bounds the wait. Returns kNone
  /// once it is held, or why it cannot be.
  LockTrouble Take();
  /// The process id of the holder as this process sees it, or 0 when it is not known (another PID
  /// namespace's process, or Windows, which does not say).
  long Holder() const;
  /// Lets go of the lock; nothing when it is not held.
  void Release();

  /// The stamp: one word that holders keep for each other, 0 until a holder sets it. Read and set
  /// only while the lock is held; setting it costs no flush. A word that is not a moment (below 0)
  /// is kept as it stands.
  StampNs Stamp() const;
  void SetStamp(StampNs stamp);

 private:
  static MachineLock OpenLock(const std::string& name, bool create, LockTrouble& trouble);
  /// The stamp read from the file, with what a replaced file carried over.
  static StampNs Merged(StampNs read, StampNs carried);
  /// Lets go of what the open lock holds of the system's (the descriptor, the handle).
  void Close();
  /// Once the lock is taken: whether the file it is taken on is still the one at where() (another
  /// process may have removed or replaced it meanwhile). When it is not, the lock is let go and the
  /// file at where() opened instead; false, with `trouble` saying why when that cannot be done.
  bool StillAtItsPath(LockTrouble& trouble);

  intptr_t state_ = -1;  // the file's descriptor (Linux) or HANDLE (Windows); -1 when closed
  bool held_ = false;
  // The stamp of a file that was removed or replaced while this process waited for its lock: what
  // it told (the last reset, or a word below 0) still counts.
  StampNs carried_ = 0;
  std::string where_;
};

}  // namespace portpulse
