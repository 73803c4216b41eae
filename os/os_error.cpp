/*
 * Builds error values and turns them into text: words the system supplied win over its code, and
 * an error with neither yields an empty string that adds nothing to a caller's message.
 */
#include "os/os_error.h"

#include <utility>

namespace portpulse {

OsError::OsError() = default;
// Counts as failed even with a code of 0, since the kind is always kSystem.
OsError::OsError(unsigned long failed_code, std::string asked_about)
    : kind(Kind::kSystem), code(failed_code), subject(std::move(asked_about)) {}
OsError::OsError(Kind kind, std::string asked_about, unsigned long failed_code)
    : kind(kind), code(failed_code), subject(std::move(asked_about)) {}
OsError::OsError(OsError&& other) noexcept = default;
OsError::OsError(const OsError& other) = default;
OsError& OsError::operator=(OsError&& other) noexcept = default;
OsError& OsError::operator=(const OsError& other) = default;
OsError::~OsError() = default;

OsError OsError::InWords(std::string system_words, std::string asked_about) {
  // The code stays 0, so these words are the only text the error can give.
  OsError error(Kind::kSystem, std::move(asked_about));
  error.words = std::move(system_words);
  return error;
}

OsError OsError::FromCode(unsigned long code, std::string asked_about) {
  // For 0 the subject is dropped and failed() is false.
  return code != 0 ? OsError(code, std::move(asked_about)) : OsError();
}

std::string OsErrorText(const OsError& error) {
  if (!error.words.empty()) return error.words;
  return error.code != 0 ? OsErrorText(error.code, error.subject) : std::string();
}

std::string WithOsReason(std::string what, const OsError& error) {
  if (std::string words = OsErrorText(error); !words.empty()) what += ": " + words;
  return what;
}

}  // namespace portpulse
