#pragma once

// Windows only: the program keeps paths and messages as UTF-8 and converts at the system's
// wide-character interfaces.

#include <string>
#include <string_view>

namespace portpulse {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace portpulse
