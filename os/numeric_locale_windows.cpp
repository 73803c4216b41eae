#include <windows.h>

#include "os/numeric_locale.h"

namespace portpulse {

std::string DecimalSeparator() {
  wchar_t wide[8];  // LOCALE_SDECIMAL is at most four characters and the terminator
  int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, wide, 8);
  if (length <= 1) return ".";
  // The data files are text in the ANSI code page, so the separator is compared in that form.
  char ansi[32];
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide, length - 1, ansi, sizeof ansi,
                                  /*lpDefaultChar=*/nullptr, /*lpUsedDefaultChar=*/nullptr);
  if (bytes <= 0) return ".";
  return std::string(ansi, static_cast<size_t>(bytes));
}

}  // namespace portpulse
