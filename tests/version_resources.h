#pragma once

// Reading the version information and the message table as Windows does, from their resource
// bytes (PeFile::resource), so that the tests see what Explorer and Event Viewer would show.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace portpulse::testing {

namespace resources {

inline uint16_t U16(const std::string& bytes, size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}
inline uint32_t U32(const std::string& bytes, size_t at) {
  return U16(bytes, at) | static_cast<uint32_t>(U16(bytes, at + 2)) << 16;
}
// UTF-16 text of ASCII letters, from `at` to its terminating zero; `end` is past that zero.
inline std::string Ascii(const std::string& bytes, size_t at, size_t& end) {
  std::string text;
  for (end = at; end + 1 < bytes.size(); end += 2) {
    uint16_t c = U16(bytes, end);
    if (c == 0) break;
    text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  end += 2;
  return text;
}
inline size_t Aligned(size_t at) { return (at + 3) & ~size_t{3}; }

}  // namespace resources

/// The file's type in the version information's fixed part (VS_FIXEDFILEINFO's dwFileType: 1 a
/// program, 2 a DLL); 0 when there is no fixed part.
inline uint32_t VersionFileType(const std::string& info) {
  using namespace resources;
  size_t after_key = 0;
  Ascii(info, 6, after_key);  // "VS_VERSION_INFO"
  const size_t fixed = Aligned(after_key);
  if (U16(info, 2) < 52 || U32(info, fixed) != 0xfeef04bd) return 0;
  return U32(info, fixed + 36);
}

/// The strings of the version information (RT_VERSION) in the string table that its own
/// Translation entry names, as Explorer reads them; nothing when there is no Translation or no such
/// table.
inline std::optional<std::map<std::string, std::string>> VersionStrings(const std::string& info) {
  using namespace resources;
  // Each node: length, value length, type, key, padding, value, padding, children.
  struct Node {
    std::string key;
    size_t value;   // where its value starts
    size_t length;  // of its value, in its own units
    size_t children;
    size_t end;
  };
  auto node = [&](size_t at) {
    Node n;
    n.end = at + U16(info, at);
    n.length = U16(info, at + 2);
    size_t after_key = 0;
    n.key = Ascii(info, at + 6, after_key);
    n.value = Aligned(after_key);
    size_t value_bytes = U16(info, at + 4) == 1 ? n.length * 2 : n.length;
    n.children = Aligned(n.value + value_bytes);
    return n;
  };
  Node root = node(0);
  std::optional<std::string> table_key;
  std::map<std::string, size_t> tables;  // string tables by key, where they start
  for (size_t at = root.children; at < root.end && at < info.size();) {
    Node block = node(at);
    if (block.end <= at) break;
    for (size_t child = block.children; child < block.end;) {
      Node inner = node(child);
      if (inner.end <= child) break;
      if (block.key == "VarFileInfo" && inner.key == "Translation" && inner.length >= 4) {
        char key[9];
        std::snprintf(key, sizeof key, "%04x%04x", U16(info, inner.value),
                      U16(info, inner.value + 2));
        table_key = key;
      }
      if (block.key == "StringFileInfo") tables[inner.key] = child;
      child = Aligned(inner.end);
    }
    at = Aligned(block.end);
  }
  if (!table_key) return std::nullopt;
  // The key's case does not matter to Windows.
  for (const auto& [key, at] : tables) {
    std::string lower = key;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != *table_key) continue;
    std::map<std::string, std::string> strings;
    Node table = node(at);
    for (size_t child = table.children; child < table.end;) {
      Node string = node(child);
      if (string.end <= child) break;
      size_t end = 0;
      strings[string.key] = string.length == 0 ? "" : Ascii(info, string.value, end);
      child = Aligned(string.end);
    }
    return strings;
  }
  return std::nullopt;
}

/// The text of message `id` in a message table (RT_MESSAGETABLE), as FormatMessage finds it before
/// it fills in the inserts; nothing when there is no such message.
inline std::optional<std::string> MessageText(const std::string& table, uint32_t id) {
  using namespace resources;
  const uint32_t blocks = U32(table, 0);
  for (uint32_t b = 0; b < blocks; ++b) {
    const size_t block = 4 + 12 * size_t{b};
    const uint32_t low = U32(table, block), high = U32(table, block + 4);
    if (id < low || id > high) continue;
    size_t entry = U32(table, block + 8);
    for (uint32_t i = low; i < id; ++i) entry += U16(table, entry);
    const uint16_t length = U16(table, entry);
    const bool unicode = (U16(table, entry + 2) & 1) != 0;
    std::string text;
    for (size_t at = entry + 4; at < entry + length; at += unicode ? 2 : 1) {
      uint16_t c = unicode ? U16(table, at) : static_cast<uint8_t>(table[at]);
      if (c == 0) break;
      text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return text;
  }
  return std::nullopt;
}

}  // namespace portpulse::testing
