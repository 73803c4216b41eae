#include <windows.h>

#include <cassert>
#include <cstdint>

#include "os/file_system.h"
#include "os/machine_lock.h"
#include "os/machine_lock_windows.h"
#include "os/overlapped_windows.h"
#include "os/utf.h"

// The lock is a byte-range lock on a file in the machine's ProgramData folder, whose first eight
// bytes are the word. Windows lets go of a process's byte-range locks when it ends, however it
// ends; the handle is not inheritable, so a child the process starts does not hold it. The folder
// and the files are made so that every signed-in account (a task's service account, a user's hot
// key) may add files to the folder and read and write the files, and nothing more. No run shares
// deletion, so while any run has the file open nobody can remove or replace it.

namespace portpulse {
namespace {

HANDLE AsHandle(intptr_t state) { return reinterpret_cast<HANDLE>(state); }

// A self-relative security descriptor whose only entry allows Authenticated Users (S-1-5-11)
// `rights`: built by hand, so that no run loads advapi32 to make one.
struct OpenToEveryAccount {
  explicit OpenToEveryAccount(DWORD rights) {
    const BYTE sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 11, 0, 0, 0};
    BYTE* d = bytes;
    *d++ = 1;  // revision
    *d++ = 0;
    WORD control = SE_DACL_PRESENT | SE_SELF_RELATIVE;
    CopyMemory(d, &control, 2), d += 2;
    DWORD offsets[4] = {/*owner=*/0, /*group=*/0, /*sacl=*/0, /*dacl=*/20};
    CopyMemory(d, offsets, 16), d += 16;
    *d++ = ACL_REVISION;  // the access-control list: one entry
    *d++ = 0;
    WORD acl_size = 8 + 20, ace_count = 1, zero = 0;
    CopyMemory(d, &acl_size, 2), d += 2;
    CopyMemory(d, &ace_count, 2), d += 2;
    CopyMemory(d, &zero, 2), d += 2;
    *d++ = ACCESS_ALLOWED_ACE_TYPE;
    *d++ = 0;  // not inherited by what is made inside
    WORD ace_size = 20;
    CopyMemory(d, &ace_size, 2), d += 2;
    CopyMemory(d, &rights, 4), d += 4;
    CopyMemory(d, sid, sizeof sid);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = bytes;
    attributes.bInheritHandle = FALSE;
  }
  alignas(DWORD) BYTE bytes[48] = {};
  SECURITY_ATTRIBUTES attributes = {};
};

// ProgramData on the system's own drive: where Windows keeps what belongs to the machine rather
// than to a user. Not taken from the environment, which the starter sets.
// Where the system would not say which drive it is on, why: no drive is guessed for it.
OsError LockFolder(std::wstring& folder) {
  wchar_t windows[MAX_PATH];
  UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length < 2 || length >= MAX_PATH) return {GetLastError(), "GetSystemWindowsDirectoryW"};
  folder = std::wstring(windows, 2) + L"\\ProgramData\\portpulse";
  return {};
}

// The lock `name`'s file in `folder`.
std::wstring LockFileIn(const std::wstring& folder, const std::string& name) {
  return folder + L"\\" + WideFromUtf8(name) + L".lock";
}

// Whether what GetFileAttributesW found is a folder of its own, not a link to one.
bool IsPlainFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether this account may make `what` in `folder`, found without making it. Why not, about
// `made`: what a run would make there.
OsError MayMakeIn(const std::wstring& folder, Made what, const std::wstring& made) {
  OsError closed = CouldMakeIn(Utf8FromWide(folder), what);
  if (closed.failed()) closed.subject = Utf8FromWide(made);
  return closed;
}

}  // namespace

CreateDirectoryCall create_lock_folder = CreateDirectoryW;
CreateFileCall open_lock_file = CreateFileW;

void MachineLock::Close() {
  if (state_ != -1) CloseHandle(AsHandle(state_));
  state_ = -1;
}

OsError MachineLock::CouldMake(const std::string& name) {
  using Kind = OsError::Kind;
  std::wstring folder;
  if (OsError unknown = LockFolder(folder); unknown.failed()) return unknown;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A run makes the folder in ProgramData.
    return MayMakeIn(folder.substr(0, folder.rfind(L'\\')), Made::kFolder, folder);
  }
  if (!IsPlainFolder(attributes)) return {Kind::kNotPlainFolder, Utf8FromWide(folder)};
  return MayMakeIn(folder, Made::kFile, LockFileIn(folder, name));
}

OsError MachineLock::CouldWriteNewWord() {
  // Windows sets no file-size limit; a drive with no room left for this account is what a new
  // file's first write can meet.
  std::wstring folder;
  if (OsError unknown = LockFolder(folder); unknown.failed()) return unknown;
  const std::wstring drive = folder.substr(0, folder.find(L'\\') + 1);
  ULARGE_INTEGER free_to_caller;
  if (!GetDiskFreeSpaceExW(drive.c_str(), &free_to_caller, /*lpTotalNumberOfBytes=*/nullptr,
                           /*lpTotalNumberOfFreeBytes=*/nullptr)) {
    return {GetLastError(), Utf8FromWide(drive)};
  }
  if (free_to_caller.QuadPart < sizeof(Word)) return {ERROR_DISK_FULL, Utf8FromWide(drive)};
  return {};
}

OsError MachineLock::OpenLock(const std::string& name, bool create, MachineLock& lock) {
  using Kind = OsError::Kind;
  lock = MachineLock();
  std::wstring folder;
  if (OsError unknown = LockFolder(folder); unknown.failed()) return unknown;
  const std::wstring path = LockFileIn(folder, name);
  lock.where_ = Utf8FromWide(path);
  static OpenToEveryAccount folder_rights(FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE |
                                          FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE);
  static OpenToEveryAccount file_rights(FILE_GENERIC_READ | FILE_GENERIC_WRITE);
  if (create && !create_lock_folder(folder.c_str(), &folder_rights.attributes) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return {GetLastError(), Utf8FromWide(folder)};
  }
  // A link in place of the folder or the file would send the word's bytes into a file of its
  // maker's choosing, with the rights of whoever runs the program.
  DWORD folder_attributes = GetFileAttributesW(folder.c_str());
  if (!create && folder_attributes == INVALID_FILE_ATTRIBUTES) {
    return {Kind::kNotThere, lock.where_};  // no run has been here yet
  }
  if (!IsPlainFolder(folder_attributes)) return {Kind::kNotPlainFolder, Utf8FromWide(folder)};
  HANDLE file =
      open_lock_file(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &file_rights.attributes, create ? OPEN_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool not_there =
        !create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    if (not_there) return {Kind::kNotThere, lock.where_, error};
    // Refused where there is no file yet: no file can be made in the folder (it is closed to this
    // account, or the volume is full), as on POSIX.
    if (create && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return {Kind::kCannotAddTo, Utf8FromWide(folder), error};
    }
    return {Kind::kSystem, lock.where_, error};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) || info.nNumberOfLinks != 1 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nFileSizeHigh != 0 || (info.nFileSizeLow != 0 && info.nFileSizeLow != sizeof(Word))) {
    CloseHandle(file);
    return {Kind::kNotOnePlainFile, lock.where_};
  }
  lock.state_ = reinterpret_cast<intptr_t>(file);
  return {};
}

// Nobody can remove or replace the file while a run has it open.
OsError MachineLock::StillAtItsPath(bool& at) {
  at = true;
  return {};
}

OsError MachineLock::TryTake(bool& taken) {
  assert(is_open() && "a lock that could not be opened is not taken");
  OVERLAPPED at = OverlappedAt(kLockOffset);
  held_ = LockFileEx(AsHandle(state_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                     /*dwReserved=*/0, 1, 0, &at) != FALSE;
  taken = held_;
  if (!held_) {
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return {error, where_};
  }
  return {};
}

OsError MachineLock::Take() {
  assert(is_open() && "a lock that could not be opened is not taken");
  OVERLAPPED at = OverlappedAt(kLockOffset);
  if (!LockFileEx(AsHandle(state_), LOCKFILE_EXCLUSIVE_LOCK, /*dwReserved=*/0, 1, 0, &at)) {
    return {GetLastError(), where_};
  }
  held_ = true;
  return {};
}

long MachineLock::Holder() const { return 0; }  // Windows does not say who holds a byte range

void MachineLock::Release() {
  if (!held_) return;
  held_ = false;
  OVERLAPPED at = OverlappedAt(kLockOffset);
  UnlockFileEx(AsHandle(state_), /*dwReserved=*/0, 1, 0, &at);
}

OsError MachineLock::ReadWord(Word& word) const {
  assert(held_ && "the word is read only while the lock is held");
  word = 0;
  Word read = 0;
  OVERLAPPED at = OverlappedAt(0);
  DWORD got = 0;
  if (!ReadFile(AsHandle(state_), &read, sizeof read, &got, &at)) {
    // Reading at the end of a file that holds nothing yet.
    if (GetLastError() == ERROR_HANDLE_EOF) return {};
    return {GetLastError(), where_};
  }
  if (got == 0) return {};  // no holder wrote it yet
  if (got != sizeof read) return {OsError::Kind::kCutShort, where_};
  word = read;
  return {};
}

OsError MachineLock::WriteWord(Word word) {
  assert(held_ && "the word is written only while the lock is held");
  OVERLAPPED at = OverlappedAt(0);
  DWORD done = 0;
  if (!WriteFile(AsHandle(state_), &word, sizeof word, &done, &at)) {
    return {GetLastError(), where_};
  }
  if (done != sizeof word) return {OsError::Kind::kCutShort, where_};
  return {};
}

OsError MachineLock::ClaimWord(Word word) {
  assert(held_ && "the word is claimed only while the lock is held");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(state_), &size)) return {GetLastError(), where_};
  OsError written = WriteWord(word);
  if (written.failed() && size.QuadPart == 0) CutBackToNoWord();
  return written;
}

void MachineLock::CutBackToNoWord() {
  // Part of a word would make the file one that no run takes for a lock file: none is what it
  // held. Cutting needs no room.
  LARGE_INTEGER start{};
  if (SetFilePointerEx(AsHandle(state_), start, nullptr, FILE_BEGIN))
    SetEndOfFile(AsHandle(state_));
}

}  // namespace portpulse
