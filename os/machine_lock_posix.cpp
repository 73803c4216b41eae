#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "os/file_system.h"
#include "os/machine_lock.h"
#include "os/os_error.h"

// The lock is a classic POSIX record lock (fcntl) on the whole of a small file in the machine's
// lock folder, whose first eight bytes are the word. The kernel keeps who holds it: it lets go
// when the holding process ends in any way, a forked child does not hold it, and a process in
// another PID, IPC or time namespace that sees the folder takes turns by the same lock. Since the
// lock belongs to the process and not to the descriptor, the file is opened once, and never a
// second time while it is held (closing another descriptor of it would let go of the lock).
//
// The file is never trusted further than a wait: opened without following a link, refused if it is
// not a plain file of the word's size with one name, and made readable and writable by every
// account, whatever the umask, so that a service's runs and a user's take turns.

namespace portpulse {
namespace {

// Where the Filesystem Hierarchy Standard keeps lock files that every account shares.
constexpr char kLockFolder[] = "/run/lock";

int Fd(intptr_t state) { return static_cast<int>(state); }

std::string PathOf(const std::string& name) {
  return std::string(kLockFolder) + "/" + name + ".lock";
}

// Whether the lock folder is there as a folder: kNotThere where nothing is, kNotPlainFolder where
// something else is (a file, or a link to one).
OsError FolderOfLocks() {
  using Kind = OsError::Kind;
  struct stat folder;
  if (stat(kLockFolder, &folder) != 0) return {Kind::kNotThere, kLockFolder, LastOsError()};
  if (!S_ISDIR(folder.st_mode)) return {Kind::kNotPlainFolder, kLockFolder};
  return {};
}

// Opens the lock file at `path` as the lock's `state` (its descriptor; -1 when it cannot be): the
// existing one, or a new one when `create` and there is none. Why not, when it cannot be
// (kNotThere when it is not there).
OsError OpenLockFile(const std::string& path, bool create, intptr_t& state) {
  using Kind = OsError::Kind;
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  state = -1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = open(path.c_str(), kFlags);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
      if (!create) return {Kind::kNotThere, path, LastOsError()};
      // Made only where none is, so that a file another account made is opened as it stands.
      fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // another run made it just now
      if (fd < 0) {
        const unsigned long error = LastOsError();
        if (OsError folder = FolderOfLocks(); folder.failed()) return folder;
        return {Kind::kCannotAddTo, kLockFolder, error};
      }
      made = true;
    }
    if (fd < 0) {
      const unsigned long error = LastOsError();
      if (error == ENOTDIR) {
        if (OsError folder = FolderOfLocks(); folder.failed()) return folder;
      }
      if (error == ELOOP || error == EISDIR || error == ENXIO) {
        return {Kind::kNotOnePlainFile, path, error};
      }
      return {error, path};
    }
    // Whatever the umask: every account's runs take turns by it.
    if (made) fchmod(fd, 0666);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        (info.st_size != 0 && info.st_size != sizeof(MachineLock::Word))) {
      close(fd);
      return {Kind::kNotOnePlainFile, path};
    }
    state = fd;
    return {};
  }
  return {Kind::kKeptChanging, path};
}

flock WholeFile(short type) {
  flock whole{};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however long
  return whole;
}

}  // namespace

void MachineLock::Close() {
  if (state_ != -1) close(Fd(state_));
  state_ = -1;
}

OsError MachineLock::CouldMake(const std::string& /*name*/) {
  using Kind = OsError::Kind;
  if (OsError folder = FolderOfLocks(); folder.failed()) return folder;
  if (OsError closed = CouldMakeIn(kLockFolder, Made::kFile); closed.failed()) {
    return {Kind::kCannotAddTo, kLockFolder, closed.code};
  }
  return {};
}

OsError MachineLock::CouldWriteNewWord() {
  // A limit below the word's size makes its first write fail (the process ignores SIGXFSZ).
  rlimit size;
  if (getrlimit(RLIMIT_FSIZE, &size) != 0) return {LastOsError(), "getrlimit"};
  if (size.rlim_cur != RLIM_INFINITY && size.rlim_cur < sizeof(Word)) return {EFBIG, kLockFolder};
  // A file system that says it has no room left, nor a file to give (0 in all: one that sets no
  // bound, as a tmpfs of size 0).
  struct statvfs room;
  if (statvfs(kLockFolder, &room) != 0) return {LastOsError(), kLockFolder};
  if ((room.f_blocks != 0 && room.f_bavail == 0) || (room.f_files != 0 && room.f_favail == 0)) {
    return {ENOSPC, kLockFolder};
  }
  return {};
}

OsError MachineLock::OpenLock(const std::string& name, bool create, MachineLock& lock) {
  lock = MachineLock();
  lock.where_ = PathOf(name);
  return OpenLockFile(lock.where_, create, lock.state_);
}

OsError MachineLock::StillAtItsPath(bool& at) {
  struct stat mine;
  struct stat there;
  at = fstat(Fd(state_), &mine) == 0 && lstat(where_.c_str(), &there) == 0 &&
       mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
  if (at) return {};
  // Removed or replaced while this run waited: the lock on it is nobody's turn any more, but what
  // its word told counts, and a word that cannot be read is not taken for none.
  if (OsError unread = ReadWord(carried_); unread.failed()) return unread;
  Release();
  Close();
  return OpenLockFile(where_, /*create=*/true, state_);
}

OsError MachineLock::TryTake(bool& taken) {
  assert(is_open() && "a lock that could not be opened is not taken");
  taken = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    flock whole = WholeFile(F_WRLCK);
    if (fcntl(Fd(state_), F_SETLK, &whole) != 0) {
      if (errno == EINTR) continue;
      if (errno != EACCES && errno != EAGAIN) return {LastOsError(), where_};
      return {};
    }
    held_ = true;
    if (OsError error = StillAtItsPath(taken); taken || error.failed()) return error;
  }
  return {OsError::Kind::kKeptChanging, where_};
}

OsError MachineLock::Take() {
  assert(is_open() && "a lock that could not be opened is not taken");
  for (;;) {
    flock whole = WholeFile(F_WRLCK);
    if (fcntl(Fd(state_), F_SETLKW, &whole) != 0) {
      if (errno == EINTR) continue;
      return {LastOsError(), where_};
    }
    held_ = true;
    bool at = false;
    if (OsError error = StillAtItsPath(at); at || error.failed()) return error;
  }
}

long MachineLock::Holder() const {
  assert(is_open() && "only an open lock has a holder to ask for");
  flock whole = WholeFile(F_WRLCK);
  if (fcntl(Fd(state_), F_GETLK, &whole) != 0 || whole.l_type == F_UNLCK) return 0;
  return static_cast<long>(whole.l_pid);
}

void MachineLock::Release() {
  if (!held_) return;
  held_ = false;
  flock whole = WholeFile(F_UNLCK);
  fcntl(Fd(state_), F_SETLK, &whole);
}

// preadv and pwritev, not pread and pwrite, which the program keeps for its data files alone.
OsError MachineLock::ReadWord(Word& word) const {
  assert(held_ && "the word is read only while the lock is held");
  word = 0;
  Word read = 0;
  iovec into{&read, sizeof read};
  const ssize_t got = preadv(Fd(state_), &into, 1, 0);
  if (got < 0) return {LastOsError(), where_};
  if (got == 0) return {};  // no holder wrote it yet
  if (got != static_cast<ssize_t>(sizeof read)) return {OsError::Kind::kCutShort, where_};
  word = read;
  return {};
}

OsError MachineLock::WriteWord(Word word) {
  assert(held_ && "the word is written only while the lock is held");
  const char* bytes = reinterpret_cast<const char*>(&word);
  size_t done = 0;
  // What a write left undone is asked again, so that a limit or a full folder is named by the
  // system's own reason rather than met as a count.
  while (done < sizeof word) {
    iovec from{const_cast<char*>(bytes + done), sizeof word - done};
    const ssize_t wrote = pwritev(Fd(state_), &from, 1, static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return {LastOsError(), where_};
    if (wrote == 0) return {OsError::Kind::kCutShort, where_};
    done += static_cast<size_t>(wrote);
  }
  return {};
}

OsError MachineLock::ClaimWord(Word word) {
  assert(held_ && "the word is claimed only while the lock is held");
  struct stat info;
  if (fstat(Fd(state_), &info) != 0) return {LastOsError(), where_};
  OsError written = WriteWord(word);
  if (written.failed() && info.st_size == 0) CutBackToNoWord();
  return written;
}

void MachineLock::CutBackToNoWord() {
  // Part of a word would make the file one that no run takes for a lock file: none is what it
  // held. Cutting needs no room and no limit's leave.
  ftruncate(Fd(state_), 0);
}

}  // namespace portpulse
