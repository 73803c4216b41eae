// First-line reading on arbitrary files cut into arbitrary chunks: the same line as the plain rule
// (everything before the first CR; nothing for an empty file), however the file is read.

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
  std::optional<std::string> line = std::move(reader).Finish();

  std::optional<std::string> expected;
  if (!file.empty()) expected = std::string(file.substr(0, file.find('\r')));
  if (line != expected) std::abort();
  return 0;
}
