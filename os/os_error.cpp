#include "os/os_error.h"

#include <utility>

namespace portpulse {

OsError::OsError() = default;
OsError::OsError(unsigned long failed_code, std::string asked_about)
    : code(failed_code), subject(std::move(asked_about)) {}
OsError::OsError(OsError&& other) noexcept = default;
OsError::OsError(const OsError& other) = default;
OsError& OsError::operator=(OsError&& other) noexcept = default;
OsError& OsError::operator=(const OsError& other) = default;
OsError::~OsError() = default;

OsError OsError::InWords(std::string system_words, std::string asked_about) {
  OsError error(0, std::move(asked_about));
  error.words = std::move(system_words);
  return error;
}

std::string OsErrorText(const OsError& error) {
  return error.words.empty() ? OsErrorText(error.code, error.subject) : error.words;
}

std::string WithOsReason(std::string what, const OsError& error) {
  if (error.failed()) what += ": " + OsErrorText(error);
  return what;
}

}  // namespace portpulse
