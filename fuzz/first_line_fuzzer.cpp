// First-line reading on arbitrary files cut into arbitrary chunks: the same line as the plain rule
// (everything before the first CR or LF, or without either the file less its trailing NULs; nothing
// for an empty file), however the file is read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "datafiles/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = data[0] % 16 + 1;  // how the file is read, like a short read would cut it
  std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

  portpulse::FirstLineReader reader;
  for (size_t at = 0; at < file.size(); at += chunk) {
    if (reader.Add(file.substr(at, chunk))) break;
  }
  portpulse::FirstLineReader::Result result = std::move(reader).Finish(/*reached_end=*/true);

  // The rule, said plainly: up to the first CR or LF (or the end, less trailing NULs), a UTF-8 byte
  // order mark dropped, a UTF-16 one refused.
  std::optional<std::string> expected;
  bool utf16 = false;
  if (!file.empty()) {
    const size_t end = file.find_first_of("\r\n");
    std::string first(file.substr(0, end));
    if (end == std::string_view::npos) {
      while (!first.empty() && first.back() == '\0') first.pop_back();
    }
    if (first.rfind("\xff\xfe", 0) == 0 || first.rfind("\xfe\xff", 0) == 0) {
      utf16 = true;
    } else {
      if (first.rfind("\xef\xbb\xbf", 0) == 0) first.erase(0, 3);
      expected = first;
    }
  }
  if (result.utf16 != utf16 || result.line != expected) std::abort();
  return 0;
}
