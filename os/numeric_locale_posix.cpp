#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "os/numeric_locale.h"

namespace portpulse {

namespace {

// The locale name the numeric category takes from the environment, as setlocale would find it.
const char* NumericLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace

std::string DecimalSeparator() {
  // The C locale, the usual one for unattended runs, needs no locale files read.
  std::string_view name = NumericLocaleName();
  if (name == "C" || name == "POSIX" || name == "C.UTF-8" || name == "C.utf8") return ".";
  // Only the numeric category is loaded, and the process-wide locale is left alone.
  locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (numeric == static_cast<locale_t>(nullptr)) return ".";
  std::string separator = nl_langinfo_l(RADIXCHAR, numeric);
  freelocale(numeric);
  return separator.empty() ? "." : separator;
}

}  // namespace portpulse
