#pragma once

#include <cstdint>
#include <string>

#include "os/os_error.h"

namespace portpulse {

/// A lock that every process on the machine finds by its name, whatever its account or session,
/// with one word of 8 bytes that whoever holds the lock reads and writes for the next holder.
///
/// It belongs to the process that took it alone, and the kernel keeps it: it is let go when that
/// process ends, however it ends (a kill, a crash), a child that the process forks does not hold
/// it, and it means the same in every PID, IPC and time namespace that sees the file. It is a
/// record lock on a small file of its own: on Linux in the machine's lock folder, /run/lock (a
/// classic POSIX lock, fcntl), on Windows in the machine's ProgramData folder (a byte-range lock).
/// What another account made of it, or made unusable, is refused with a reason, never trusted
/// further than a wait. What the word means is the caller's: the lock only keeps it.
class MachineLock {
 public:
  using Word = int64_t;

  MachineLock() = default;
  MachineLock(MachineLock&& other) noexcept;
  MachineLock& operator=(MachineLock&& other) noexcept;
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;
  /// Lets go of the lock if it is held.
  ~MachineLock();

  /// Opens the lock `name` (letters, digits and '-') into `lock`, making its file when there is
  /// none yet. When that cannot be done `lock` is not open() but knows where() it is, and the error
  /// says why: the system's refusal, the folder not there (kNotThere), not plain or closed to this
  /// account (kCannotAddTo), what is at the path not a lock file (kNotOnePlainFile), or its file
  /// made and removed again and again by something else (kKeptChanging).
  static OsError Open(const std::string& name, MachineLock& lock);
  /// As Open, but only if the lock's file is there, making nothing: kNotThere when it is not.
  static OsError OpenExisting(const std::string& name, MachineLock& lock);
  /// Whether Open could make the file of the lock `name` where there is none, found without making
  /// anything: nothing, or what Open would meet (the folder not there, not plain, or closed to
  /// this account).
  static OsError CouldMake(const std::string& name);
  /// Whether a new lock file could take its word, found without making or writing anything:
  /// nothing, or what the first write would meet (the process's file-size limit, a folder with no
  /// room left).
  static OsError CouldWriteNewWord();

  bool is_open() const;
  /// Where the lock lives, for reports: its file's path.
  const std::string& where() const { return where_; }

  /// Takes the lock if nobody holds it: `taken` says whether it was (not, with no error, when
  /// another holds it). Its file replaced again and again by something else is kKeptChanging.
  OsError TryTake(bool& taken);
  /// Takes the lock, waiting for as long as that takes: the caller bounds the wait. Nothing once it
  /// is held, or why it cannot be.
  OsError Take();
  /// The process id of the holder as this process sees it, or 0 when it is not known (another PID
  /// namespace's process, or Windows, which does not say).
  long Holder() const;
  /// Lets go of the lock; nothing when it is not held.
  void Release();

  /// The word, read and written only while the lock is held, in place and with no flush. A file
  /// that no holder wrote yet has none: `word` is 0. One that holds part of a word (cut by
  /// something else) is kCutShort, never a word of 0.
  OsError ReadWord(Word& word) const;
  /// Makes sure that the word's bytes exist and take a write, by writing `word` (what ReadWord
  /// gave) over them: every later WriteWord is then an overwrite in place that needs no new room.
  /// What the system refuses (a full folder, a file-size limit) comes back here, before anything
  /// that the word is to tell of is done; a file that held no word is then left with none.
  OsError ClaimWord(Word word);
  /// Writes `word` over the word's bytes.
  OsError WriteWord(Word word);
  /// The word of a file that was removed or replaced while this process waited for its lock: what
  /// it told still counts beside the word of the file now there. 0 where none was.
  Word carried() const { return carried_; }

 private:
  static OsError OpenLock(const std::string& name, bool create, MachineLock& lock);
  /// Cuts a file that held no word back to none, after a claim that did not go through.
  void CutBackToNoWord();
  /// Lets go of what the open lock holds of the system's (the descriptor, the handle).
  void Close();
  /// Once the lock is taken: whether the file it is taken on is still the one at where() (another
  /// process may have removed or replaced it meanwhile). When it is not, the lock is let go and the
  /// file at where() opened instead (`at` false), with the error when that cannot be done.
  OsError StillAtItsPath(bool& at);

  intptr_t state_ = -1;  // the file's descriptor (Linux) or HANDLE (Windows); -1 when closed
  bool held_ = false;
  Word carried_ = 0;
  std::string where_;
};

}  // namespace portpulse
