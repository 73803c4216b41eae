#pragma once

#include <string>

namespace portpulse {

/// A call to the system that failed, as an os/ service returns it: the system's code for why (0:
/// nothing failed) and what it was asked about (a path, or what it was to do), for the caller to
/// report. Where the system gives words and no code (the POSIX loader's dlerror), `words` holds
/// them and `code` is 0.
struct OsError {
  // Made and dropped at every call to a service, failed or not: built once, out of line, so that
  // each call costs a call and not the inlined work of two strings.
  OsError();
  OsError(unsigned long failed_code, std::string asked_about);
  OsError(OsError&& other) noexcept;
  OsError(const OsError& other);
  OsError& operator=(OsError&& other) noexcept;
  OsError& operator=(const OsError& other);
  ~OsError();

  /// A failure that the system described in words alone.
  static OsError InWords(std::string system_words, std::string asked_about);

  unsigned long code = 0;
  std::string subject;
  std::string words;
  bool failed() const { return code != 0 || !words.empty(); }
};

/// The operating system's own text for an error code: errno on POSIX, GetLastError() on Windows.
/// Where the system's message has a place for a file name (Windows' "%1"), `file` goes there.
std::string OsErrorText(unsigned long code, const std::string& file = "");

/// The system's words for `error`: its own, or its text for the code with the subject as the file.
std::string OsErrorText(const OsError& error);

/// `what`, then ": " and the system's words for `error` where the system gave a reason; `what`
/// alone where it gave none (a code of 0, which the system words as success).
std::string WithOsReason(std::string what, const OsError& error);

/// The calling thread's last error code (errno or GetLastError()).
unsigned long LastOsError();

}  // namespace portpulse
