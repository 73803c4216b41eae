#include <langinfo.h>
#include <locale.h>

#include "datafiles/numeric_locale.h"

namespace portpulse {

std::string DecimalSeparator() {
  // Only the numeric category is loaded, and the process-wide locale is left alone.
  locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (numeric == static_cast<locale_t>(nullptr)) return ".";
  std::string separator = nl_langinfo_l(RADIXCHAR, numeric);
  freelocale(numeric);
  return separator.empty() ? "." : separator;
}

}  // namespace portpulse
