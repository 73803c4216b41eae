#pragma once

#include <cstdint>
#include <string_view>

namespace portpulse {

/// A 64-bit hash of `text` (FNV-1a): for names of the program's own made from text of any length.
inline uint64_t NameHash(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3;
  return hash;
}

}  // namespace portpulse
