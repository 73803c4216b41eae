#pragma once

#include <cstdint>
#include <string>

namespace portpulse {

/// What an os/ service found when a call could not do what it was asked: what kind of thing
/// happened (for the caller to switch on), the system's code for why (0 where it gave none), what
/// it was asked about (a path, a library, the system call that failed), and the system's own words
/// where it gives words and no code (the POSIX loader's dlerror). It says what happened, never what
/// that means to the run: the caller words it.
///
/// Every os/ call that can fail returns one; what the call finds comes back through its last
/// parameters, as far as the call got.
struct OsError {
  // Each kind means the same on both systems, and is set where the error arises, so that a caller
  // switches on kinds and never on codes.
  enum class Kind : uint8_t {
    kNone,              // nothing failed
    kSystem,            // the system refused what was asked of `subject`: `code` or `words`
    kNotThere,          // `subject` is not there (`code`: the system's, where it gave one)
    kIsAFolder,         // `subject` is a folder where a file was wanted
    kBusy,              // another program holds `subject`: open without sharing it, or its bytes
                        // locked (Windows)
    kNotPlainFolder,    // something other than a folder is at `subject`, where a folder of its
                        // own was wanted: a file (Windows: or a link)
    kCannotAddTo,       // no file can be made in the folder `subject`: `code`
    kNotOnePlainFile,   // `subject` is not one plain file of the size wanted: a link, a folder, a
                        // FIFO, a device, a second name of another file, or another size
    kKeptChanging,      // `subject` was removed or replaced again and again by something else
    kTimedOut,          // `subject` was still being made when the wait for it ended
    kWrongFormat,       // `subject` is no library this process can load: `code`
    kNeedsMissing,      // `subject` is there, but a library that it needs is not: `code`
    kNotStartedFromIt,  // the program was not started from the file `subject` (started from
                        // memory, or the file moved or was deleted since)
    kNamesNoFolder,     // the path `subject` names no folder
    kCutShort,          // `subject` held or took fewer bytes than asked, and the system gave no
                        // reason (a file cut short by something else)
  };

  // Made and dropped at every call to a service, failed or not: built once, out of line, so that
  // each call costs a call and not the inlined work of two strings.
  OsError();
  /// A call to the system that failed with `failed_code` (0 where the system gave none) about
  /// `asked_about`.
  OsError(unsigned long failed_code, std::string asked_about);
  /// A failure of `kind` about `asked_about`, with the system's code where there is one.
  OsError(Kind kind, std::string asked_about, unsigned long failed_code = 0);
  OsError(OsError&& other) noexcept;
  OsError(const OsError& other);
  OsError& operator=(OsError&& other) noexcept;
  OsError& operator=(const OsError& other);
  ~OsError();

  /// A failure that the system described in words alone.
  static OsError InWords(std::string system_words, std::string asked_about);
  /// The outcome of a call that returns a code, 0 when it did what was asked.
  static OsError FromCode(unsigned long code, std::string asked_about);

  Kind kind = Kind::kNone;
  unsigned long code = 0;
  std::string subject;
  std::string words;
  bool failed() const { return kind != Kind::kNone; }
};

/// The operating system's own text for an error code (errno on POSIX, GetLastError() on Windows),
/// empty where it has none. Where the system's message has a place for a file name (Windows'
/// "%1"), `file` goes there.
std::string OsErrorText(unsigned long code, const std::string& file);

/// The system's words for `error`: its own, or its text for the code with the subject as the file;
/// empty where it gave neither (a code of 0, which the system words as success).
std::string OsErrorText(const OsError& error);

/// `what`, then ": " and the system's words for `error` where it gave any; `what` alone where it
/// gave none.
std::string WithOsReason(std::string what, const OsError& error);

/// The calling thread's last error code (errno or GetLastError()).
unsigned long LastOsError();

}  // namespace portpulse
